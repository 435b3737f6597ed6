#pragma once
// The HTTP client of every web-service call. A call builds one client with its own total time
// limit per request; each request then runs on a libcurl easy handle of its own, so no connection
// state is ever shared between calls or threads. TLS verification is always on.

#include "json_read.hpp"
#include "result.hpp"
#include "version.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::services {

// "velk-scanor/" and the program's version.
std::string user_agent();

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    HttpFields headers;  // sent as given, after the User-Agent
    std::string body;    // sent with POST
};

inline bool success_status(long status) { return status >= 200 && status <= 299; }

struct HttpResponse {
    long status = 0;
    HttpFields headers;  // names lower-cased, in arrival order (of the last response after redirects)
    std::string body;    // empty for a streamed request

    bool success() const { return success_status(status); }
    // The first header of that name (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
    // The body as UTF-8 text, decoded from the charset its Content-Type names (UTF-8 when it names
    // none or one unknown here); invalid sequences become U+FFFD.
    std::string text() const;
};

// How far a request had got when it failed: whether the response head had arrived and, if so, its
// status. A head without a readable body is an answer; no head is no answer.
struct HttpHead {
    bool received = false;
    long status = 0;
};

// The status a request was answered with: the reply's, or that of a head whose body could not be
// read; nothing when no answer came at all.
inline std::optional<long> answered_status(const Result<HttpResponse>& reply, const HttpHead& head) {
    if (reply) return reply->status;
    if (head.received) return head.status;
    return std::nullopt;
}

// Receives each piece of a streamed body as it arrives, with the announced Content-Length if any.
// Returning false stops the transfer, which then fails.
using PieceSink = std::function<bool(std::string_view piece, std::optional<std::uint64_t> total)>;

class HttpClient {
public:
    // The client's set-up: the User-Agent and the total limit for each request (connecting,
    // sending and receiving). Fails with the library's own text when it cannot be set up.
    static Result<HttpClient> build(std::chrono::milliseconds limit);

    // Sends a request and reads the whole reply; any status is a reply. A failure (no connection,
    // time-out, TLS, a stopped transfer) is the client's error text: net_failure_text of it.
    Result<HttpResponse> send(const HttpRequest& request) const;
    // The same, telling on failure whether the response head had already arrived and with which
    // status, so that a caller can tell "no answer" from "the answer's body could not be read".
    Result<HttpResponse> send(const HttpRequest& request, HttpHead& head) const;
    // The same, handing the body to `sink` piece by piece instead of keeping it; the body of a
    // reply outside 200-299 is kept in the response instead.
    Result<HttpResponse> send_streaming(const HttpRequest& request, const PieceSink& sink) const;

    Result<HttpResponse> get(std::string url, HttpFields headers = {}) const;
    // POST of an "application/x-www-form-urlencoded" body made of the fields.
    Result<HttpResponse> post_form(std::string url, const HttpFields& fields, HttpFields headers = {}) const;

    std::chrono::milliseconds limit() const { return limit_; }

private:
    explicit HttpClient(std::chrono::milliseconds limit) : limit_(limit) {}
    Result<HttpResponse> perform(const HttpRequest& request, const PieceSink* sink, HttpHead* head) const;

    std::chrono::milliseconds limit_;
};

HttpRequest get_request(std::string url, HttpFields headers = {});
// A POST of an "application/x-www-form-urlencoded" body made of the fields.
HttpRequest form_request(std::string url, const HttpFields& fields, HttpFields headers = {});

// Why a request got no usable answer, in the terms a player can act on.
enum class NetFailure {
    Resolve,        // the host name does not resolve
    Refused,        // the host answered the connection attempt with a refusal
    Unreachable,    // no route to the host: no network, or a firewall dropping it
    TimedOut,       // the request's time limit ran out
    Certificate,    // the host's certificate could not be verified
    SecureChannel,  // the TLS handshake failed for another reason
    CutOff,         // the connection broke before the reply was complete
    Proxy,          // the proxy could not be reached
    BadAddress,     // the address itself is unusable (scheme, syntax)
    Redirects,      // too many redirections
    Other,
};

// The kind of a libcurl failure code, with the system's error number of a failed connect.
NetFailure classify_net_failure(int curl_code, long os_errno);

// The Chinese text of a failure that names the host (with its port when the address gives one);
// `limit` is the request's time limit, `detail` the library's own text, kept only for a failure
// of no known kind.
std::string net_failure_text(NetFailure kind, std::string_view host, std::chrono::milliseconds limit,
                             std::string_view detail);

// The host of an address as the failure texts name it: "host" or "host:port"; the address itself
// when it has no readable host.
std::string address_host(std::string_view url);

// "404 Not Found": the code, a space and its standard reason phrase, or "<unknown status code>".
std::string status_text(long status);

// Form encoding of one value: letters, digits and "*-._" stay, a space becomes "+", every other
// byte "%XX".
std::string form_encode(std::string_view value);
// key=value pairs, values form-encoded, joined with "&".
std::string form_body(const HttpFields& fields);

// A reply body read as one JSON document by the strict reader; the failure is the reader's reason
// after "error decoding response body: ", without the piece of the body the reader quotes (a
// reply may hold a token).
Result<Json> json_body(const HttpResponse& response);

// "Basic " + standard Base64 of id ":" secret.
std::string basic_authorization(std::string_view id, std::string_view secret);
// "Bearer " + the token.
std::string bearer_authorization(std::string_view token);

}  // namespace velk::services
