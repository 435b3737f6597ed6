#pragma once
// The browser back end: the front end and the command transport on a loopback HTTP server, for
// machines without a display and for driving the real host from tests.
//
//   GET /, asset paths      the embedded front end
//   POST /ipc/<command>     X-Velk-Token header, JSON object body → {"ok":true,"value":…} or
//                           {"ok":false,"error":…}
//   GET /events?token=…     text/event-stream: "event: <name>" and "data: <json>"
//
// A missing or wrong token, or a Host header other than 127.0.0.1:<port> / localhost:<port>,
// is answered 403 before anything runs. A call the shell does not answer because it is ending
// (dropped unrun, or still waiting when the loop ends) is answered 503 at once.

#include "shell/shell.hpp"

#include <memory>

namespace velk::platform {

class BrowserShell : public Shell, public std::enable_shared_from_this<BrowserShell> {
public:
    // Binds 127.0.0.1:<port> (0: any free port); the server answers once run starts.
    static Result<std::shared_ptr<BrowserShell>> create(const AppConfig& config, ShellHooks hooks,
                                                        BrowserOptions options);
    ~BrowserShell() override;

    std::uint16_t port() const;
    const std::string& token() const;
    // http://127.0.0.1:<port>/?token=<token>
    std::string url() const;

    // Serves, prints the "url: …" line, opens the browser unless told not to, runs the setup hook
    // and then the command loop on this thread until exit. Returns soon after exit whatever the
    // callers and the asynchronous commands still running do.
    RunOutcome run();

    void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
    void exit(int status) override;
    Window* window(std::string_view label) override;
    std::optional<Image> default_window_icon() const override;
    // The page in a browser has no tray; the tray's handlers are kept but never called.
    Status create_tray(TrayConfig tray) override;

    struct Impl;

private:
    explicit BrowserShell(std::shared_ptr<Impl> impl);
    // Shared with the server's listener thread, which may outlive an ending shell for a while.
    std::shared_ptr<Impl> impl_;
};

}  // namespace velk::platform
