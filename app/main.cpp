// Process entry: reads the command line and hands over to run, which never comes back.
//
//   velkscanor [--browser] [--port N] [--no-open] | --version | --help
//
// The desktop window is used when a display is there; --browser serves the page on 127.0.0.1
// for any browser instead (the default without a display).
#include "app.hpp"
#include "failure_hook.hpp"

#include <pthread.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

constexpr const char* kUsage =
    "usage: velkscanor [--browser] [--port N] [--no-open]\n"
    "       velkscanor --version | --help\n"
    "\n"
    "Opens the desktop window when a display is there; otherwise, or with --browser, serves the\n"
    "page on 127.0.0.1 and prints one line \"url: http://127.0.0.1:<port>/?token=<token>\".\n"
    "\n"
    "  --browser   serve the page for a browser instead of opening the window\n"
    "  --port N    the port to serve on (0, the default, takes any free one)\n"
    "  --no-open   do not open the address in the browser\n"
    "  --version   print the version and exit\n"
    "  --help      print this text and exit\n";

// The package is versioned by the build; the program reports its own version to the page.
static_assert(velk::kVersion == VELK_PROJECT_VERSION, "the project version and kVersion differ");

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The url line ends in a line feed alone, as on Linux; text mode would add a carriage return.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    velk::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--browser") {
            options.shell = velk::ShellChoice::Browser;
        } else if (arg == "--no-open") {
            options.browser.open_browser = false;
        } else if (arg == "--port" && i + 1 < argc) {
            if (!parse_port(argv[++i], options.browser.port)) {
                std::fprintf(stderr, "velkscanor: --port wants a number from 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--version") {
            std::printf("velkscanor %.*s\n", static_cast<int>(velk::kVersion.size()), velk::kVersion.data());
            return 0;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "velkscanor: unknown argument \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // A stack overflow on the main thread can still be reported from the alternate stack.
    velk::ensure_signal_stack();
    pthread_setname_np(pthread_self(), "main");
    velk::run(options);
}
