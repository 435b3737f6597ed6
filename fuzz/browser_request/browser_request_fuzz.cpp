// Raw HTTP requests of any bytes to the browser shell on 127.0.0.1. "{TOKEN}" and "{HOST}" in an
// input become the shell's token and its Host value, so the fuzzer gets past the checks; commands
// are answered with their arguments, so the request path is what runs.
#include "app.hpp"
#include "dispatch.hpp"
#include "shell/shell_browser.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

std::shared_ptr<velk::platform::BrowserShell> g_shell;
std::thread g_loop;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto config = velk::make_app_config();
    if (!config) std::abort();
    velk::platform::ShellHooks hooks;
    hooks.on_command = [](velk::CommandCall call) {
        if (const auto* args = std::get_if<velk::Json>(&call.args)) {
            call.responder.resolve(velk::OrderedJson::parse(velk::dump_compact(*args)));
        } else {
            call.responder.reject("bytes");
        }
        return true;
    };
    auto made = velk::platform::BrowserShell::create(*config, std::move(hooks), {0, false});
    if (!made) std::abort();
    g_shell = *made;
    g_loop = std::thread([] { (void)g_shell->run(); });
    // The loop must end before the shell goes away with the process.
    std::atexit([] {
        g_shell->exit(0);
        g_loop.join();
        g_shell.reset();
    });
    // The shell prints its url line once it answers; that line is noise here.
    for (int i = 0; i < 500; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(g_shell->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return 0;
        ::usleep(10000);
    }
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string request(reinterpret_cast<const char*>(data), size);
    replace_all(request, "{TOKEN}", g_shell->token());
    replace_all(request, "{HOST}", "127.0.0.1:" + std::to_string(g_shell->port()));

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(g_shell->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = -1;
    // Hundreds of thousands of connections run the loopback's ports short now and then: a refused
    // connect is tried again, and closing with a reset leaves no port waiting.
    for (int attempt = 0; fd < 0; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) std::abort();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        ::close(fd);
        fd = -1;
        if (attempt == 200) std::abort();  // the shell stopped listening
        ::usleep(10000);
    }
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Read the answer until the shell closes the connection (an event stream stays open: the
    // read then ends at the time limit).
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
