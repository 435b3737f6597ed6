// Process entry: reads the command line and hands over to run, which never comes back.
//
//   velkscanor [--browser] [--port N] [--no-open]
//
// The desktop window is used when a display is there; --browser serves the page on 127.0.0.1
// for any browser instead (the default without a display).
#include "app.hpp"
#include "failure_hook.hpp"

#include <pthread.h>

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

}  // namespace

int main(int argc, char** argv) {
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
        } else {
            std::fprintf(stderr, "usage: velkscanor [--browser] [--port N] [--no-open]\n");
            return 2;
        }
    }
    // A stack overflow on the main thread can still be reported from the alternate stack.
    velk::ensure_signal_stack();
    pthread_setname_np(pthread_self(), "main");
    velk::run(options);
}
