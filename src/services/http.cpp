/*
 * Carries out HTTP requests over libcurl and turns their outcomes into results or user-facing
 * failure texts. perform builds one easy handle per request and sets the time limit, allowed
 * protocols, redirects and TLS checks. It routes libcurl's callbacks through a Transfer record:
 * on_header keeps only the last response's headers and notes when its head is complete, while
 * on_body either appends to the response body or hands pieces to a PieceSink. A failed transfer is
 * classified by classify_net_failure and worded by net_failure_text, using the host from
 * address_host. Helpers decode bodies by charset, parse JSON bodies, form-encode fields and build
 * Authorization values.
 */
#include "services/http.hpp"

#include "base64.hpp"

#include <curl/curl.h>
#include <zid_orize/dict.hpp>
#ifdef _WIN32
#include "platform/win_text.hpp"

#include <array>
#else
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#endif
#include <zid_orize/utf8.hpp>

#include <cerrno>
#include <cmath>
#include <memory>

namespace velk::services {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

// The function-local static initializes libcurl's global state once per process, thread-safe under
// C++ rules. Every later call returns that first outcome, so a failed initialization is never
// retried.
bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

std::string lower(std::string_view text) { return zid_orize::ascii_lower(text); }

// ASCII only: the C library's classes follow the process locale, which the desktop shell sets.
bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// State shared by both callbacks of one transfer, which receive it as their user pointer; handle
// lets them query the status and Content-Length while the transfer is running.
struct Transfer {
    HttpResponse response;
    HttpHead head;
    const PieceSink* sink = nullptr;
    CURL* handle = nullptr;
};

// Called by libcurl for each chunk of body. Returning anything other than n makes libcurl abort
// with a write error, which is how a sink returning false stops a download.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    // The status is queried only when streaming; without a sink it stays 0 and the chunk is simply
    // kept.
    if (t->sink) curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // Only a successful reply is streamed: an error page is no piece of the download.
    if (!t->sink || status < 200 || status > 299) {
        t->response.body.append(data, n);
        return n;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    // A negative length means the server announced no Content-Length, so total stays empty for the
    // sink.
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    return (*t->sink)(std::string_view(data, n), total) ? n : 0;
}

// Called once per header line, including status lines and the blank line that ends each head; data
// is not null-terminated, so it is only read as a view of n bytes.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // A new status line starts the headers of the next response (after a redirect or 100 Continue).
    if (line.rfind("HTTP/", 0) == 0) {
        // Clearing here makes headers and head describe only the final response: after a 302
        // followed by a 200, only the 200's headers remain.
        t->response.headers.clear();
        t->head = {};
        return n;
    }
    // The blank line marks the head as complete; the status read here is what a failed send
    // reports through HttpHead.
    if (line == "\r\n" || line == "\n") {
        t->head.received = true;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->head.status);
    }
    const auto colon = line.find(':');
    // Lines without a colon, such as the blank terminator, add no header.
    if (colon == std::string_view::npos) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    // Names are lower-cased for header()'s case-insensitive lookup. Example: "Content-Type:
    // text/html\r\n" is stored as ("content-type", "text/html").
    t->response.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    return n;
}

}  // namespace

// Lowers the wanted name once and returns the first match in arrival order, so a repeated header
// yields its first value.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

std::string HttpResponse::text() const {
    std::string charset;
    if (const auto type = header("content-type")) {
        const std::string lowered = lower(*type);
        // Example: "text/html; Charset=\"GBK\"" lowers, takes "\"gbk\"" after "charset=", is cut
        // at the next ';', space or tab (none here), and loses its quotes to give "gbk".
        if (const auto at = lowered.find("charset="); at != std::string::npos) {
            charset = lowered.substr(at + 8);
            charset = charset.substr(0, charset.find_first_of("; \t"));
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
                charset = charset.substr(1, charset.size() - 2);
        }
    }
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return zid_orize::lossy_utf8(body);
#ifdef _WIN32
    // Windows' code pages for the charsets servers name; any other is read as UTF-8.
    static constexpr std::array<std::pair<std::string_view, UINT>, 14> kCodePages{{
        {"gbk", 936}, {"gb2312", 936}, {"gb18030", 54936}, {"big5", 950}, {"shift_jis", 932},
        {"euc-jp", 20932}, {"euc-kr", 51949}, {"koi8-r", 20866}, {"iso-8859-1", 28591},
        {"latin1", 28591}, {"us-ascii", 20127}, {"windows-1251", 1251}, {"windows-1252", 1252},
        {"iso-8859-15", 28605},
    }};
    for (const auto& [name, code_page] : kCodePages) {
        if (charset != name) continue;
        // The first call passes a null buffer to learn only the UTF-16 length. A non-positive
        // result, from a failed conversion or an empty body, breaks out to the UTF-8 fallback.
        const int n = MultiByteToWideChar(code_page, 0, body.data(), static_cast<int>(body.size()), nullptr, 0);
        if (n <= 0) break;
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(code_page, 0, body.data(), static_cast<int>(body.size()), wide.data(), n);
        return platform::win::narrow(wide);
    }
    return zid_orize::lossy_utf8(body);
#else
    UErrorCode status = U_ZERO_ERROR;
    // The converter is opened only to test whether ICU knows the charset name; an unknown name
    // falls back to UTF-8. The converter is closed before UnicodeString does its own conversion.
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (U_FAILURE(status) || !converter) return zid_orize::lossy_utf8(body);
    ucnv_close(converter);
    std::string out;
    icu::UnicodeString(body.data(), static_cast<std::int32_t>(body.size()), charset.c_str()).toUTF8String(out);
    return out;
#endif
}

// global_init runs before any client can exist, so perform can rely on libcurl being initialized.
Result<HttpClient> HttpClient::build(std::chrono::milliseconds limit) {
    if (!global_init()) return error("failed to initialize the HTTP library");
    return HttpClient(limit);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return perform(request, nullptr, nullptr); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request, HttpHead& head) const {
    return perform(request, nullptr, &head);
}

Result<HttpResponse> HttpClient::send_streaming(const HttpRequest& request, const PieceSink& sink) const {
    return perform(request, &sink, nullptr);
}

Result<HttpResponse> HttpClient::get(std::string url, HttpFields headers) const {
    return send(get_request(std::move(url), std::move(headers)));
}

Result<HttpResponse> HttpClient::post_form(std::string url, const HttpFields& fields, HttpFields headers) const {
    return send(form_request(std::move(url), fields, std::move(headers)));
}

HttpRequest get_request(std::string url, HttpFields headers) {
    return HttpRequest{"GET", std::move(url), std::move(headers), {}};
}

HttpRequest form_request(std::string url, const HttpFields& fields, HttpFields headers) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return HttpRequest{"POST", std::move(url), std::move(headers), form_body(fields)};
}

std::string user_agent() { return "velk-scanor/" + std::string(kVersion); }

// Each call owns its own handle, header list, error buffer and Transfer, all released when it
// returns; only the moved-out response outlives it.
Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const PieceSink* sink, HttpHead* head) const {
    CurlHandle handle(curl_easy_init());
    if (!handle) return error("failed to create an HTTP request");
    CURL* h = handle.get();

    Transfer transfer;
    transfer.sink = sink;
    transfer.handle = h;
    // CURLOPT_ERRORBUFFER stores this pointer, so the buffer must live until curl_easy_perform
    // returns, which it does as a local of this call.
    char message[CURL_ERROR_SIZE] = {};

    CurlList headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // curl_slist_append returns the list's head. The old pointer is released rather than freed
        // because the grown list still contains it; on failure the existing list stays in headers
        // and is freed on return.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return error("failed to build the request headers");
        headers.release();
        headers.reset(grown);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    const std::string agent = user_agent();
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // The limit covers the whole operation, redirects included, not each connection separately.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    // Limiting both the first and the redirected protocols makes a redirect to a non-HTTP scheme
    // fail, classified as BadAddress, instead of being followed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails with CURLE_TOO_MANY_REDIRECTS, which classify_net_failure reports
    // as Redirects.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A streamed body is counted in the bytes that arrive, so it is not asked for compressed.
    if (!sink) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the body, so request.body must stay unchanged until
        // curl_easy_perform returns; it does, because request is borrowed for the whole call.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        // Any other method name is sent as given, without a body.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    // head is filled on success and failure alike, so the caller can tell whether the head arrived
    // even when reading the body failed.
    if (head) *head = transfer.head;
    if (code != CURLE_OK) {
        // Prefers libcurl's detailed buffer text over the generic text for the code, then trims
        // trailing line breaks.
        std::string detail = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
        long os_errno = 0;
        // The system error number is what lets classify_net_failure tell a refused connect from a
        // timed-out one.
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        // After a redirection the host that failed is the last one tried.
        const char* last = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last);
        // Falls back to the requested address when libcurl reports no effective one.
        const std::string host = address_host(last && *last ? std::string_view(last) : std::string_view(request.url));
        return error(net_failure_text(classify_net_failure(code, os_errno), host, limit_, detail));
    }
    // Because on_header clears earlier heads, this status is that of the last response after
    // redirects.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

// Maps libcurl codes to the kinds net_failure_text words; the os_errno constants differ because on
// Windows libcurl reports Winsock numbers.
NetFailure classify_net_failure(int curl_code, long os_errno) {
#ifdef _WIN32
    // Winsock's numbers, which libcurl reports there.
    constexpr long kRefused = 10061, kTimedOut = 10060;
#else
    constexpr long kRefused = ECONNREFUSED, kTimedOut = ETIMEDOUT;
#endif
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST: return NetFailure::Resolve;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY: return NetFailure::Proxy;
        // A failed connect is split by the system error: a refusal is Refused, a timeout is
        // TimedOut, and anything else, such as no route, is Unreachable.
        case CURLE_COULDNT_CONNECT:
            if (os_errno == kRefused) return NetFailure::Refused;
            if (os_errno == kTimedOut) return NetFailure::TimedOut;
            return NetFailure::Unreachable;
        case CURLE_OPERATION_TIMEDOUT: return NetFailure::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return NetFailure::Certificate;
        case CURLE_SSL_CONNECT_ERROR: return NetFailure::SecureChannel;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return NetFailure::CutOff;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return NetFailure::BadAddress;
        case CURLE_TOO_MANY_REDIRECTS: return NetFailure::Redirects;
        default: return NetFailure::Other;
    }
}

std::string net_failure_text(NetFailure kind, std::string_view host_name, std::chrono::milliseconds limit,
                             std::string_view detail) {
    const std::string host(host_name);
    switch (kind) {
        case NetFailure::Resolve: return "找不到服务器 " + host + "（域名解析失败），请检查网络连接或 DNS 设置";
        case NetFailure::Refused: return host + " 拒绝连接，服务可能暂时不可用，请稍后重试";
        case NetFailure::Unreachable: return "连不上 " + host + "，请检查网络连接、代理或防火墙设置";
        case NetFailure::TimedOut: {
            // Whole seconds as such, shorter limits (tests use them) with one decimal.
            const double seconds = static_cast<double>(limit.count()) / 1000.0;
            // Example: 30000 ms gives "30". 1500 ms gives 1.5, which to_string writes as
            // "1.500000" and the resize below cuts to "1.5". 250 ms rounds to 0.3 and is shown as
            // "0.3".
            std::string shown = seconds == std::floor(seconds) ? std::to_string(static_cast<long long>(seconds))
                                                               : std::to_string(std::round(seconds * 10) / 10);
            if (const auto dot = shown.find('.'); dot != std::string::npos) shown.resize(dot + 2);
            return host + " 在 " + shown + " 秒内没有回应，网络较慢或服务繁忙，请稍后重试";
        }
        case NetFailure::Certificate:
            return host + " 的安全证书未通过验证：可能是代理或安全软件拦截了连接，或电脑的日期时间不对";
        case NetFailure::SecureChannel: return "与 " + host + " 建立加密连接失败：可能是代理或防火墙拦截了连接";
        case NetFailure::CutOff: return "与 " + host + " 的连接中途断开，请稍后重试";
        case NetFailure::Proxy: return "连不上代理服务器，请检查代理设置（访问 " + host + " 时）";
        case NetFailure::BadAddress: return "服务地址无效：" + host;
        case NetFailure::Redirects: return host + " 的跳转次数过多";
        case NetFailure::Other: break;
    }
    // Only Other, and any value not handled above, shows the library's own detail text.
    return "访问 " + host + " 失败（" + std::string(detail) + "）";
}

std::string address_host(std::string_view url) {
    struct UrlDeleter {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // Any scheme: the host of an address this build of the library cannot fetch is named all the same.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::string(url);
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        // curl_free accepts null, so host is freed on every failure path.
        curl_free(host);
        return std::string(url);
    }
    std::string out(host);
    curl_free(host);
    char* port = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port) out += std::string(":") + port;
    curl_free(port);
    return out;
}

std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    // A linear scan of the table; a code missing from it, such as 299, gives "299 <unknown status
    // code>".
    for (const auto& [code, reason] : kReasons) {
        if (code == status) return std::to_string(status) + " " + std::string(reason);
    }
    return std::to_string(status) + " <unknown status code>";
}

Result<Json> json_body(const HttpResponse& response) {
    auto parsed = parse_json_strict(response.body);
    if (parsed) return parsed;
    std::string reason = parsed.error();
    // Drops the body fragment the reader quotes. Example: "syntax error; last read: 'abc';
    // expected value" becomes "syntax error; expected value". Without a later "'; expected ",
    // everything from "; last read" on is cut.
    if (const auto quoted = reason.find("; last read: '"); quoted != std::string::npos) {
        const auto expected = reason.rfind("'; expected ");
        const std::string rest = expected != std::string::npos && expected > quoted ? reason.substr(expected + 1) : "";
        reason = reason.substr(0, quoted) + rest;
    }
    return error("error decoding response body: " + reason);
}

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Each byte is read as unsigned so that the shifts give nibbles 0 to 15. Example: "a b&é"
    // becomes "a+b%26%C3%A9", encoding UTF-8 byte by byte.
    for (const unsigned char c : value) {
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string form_body(const HttpFields& fields) {
    std::string out;
    // Fields are joined in vector order, and duplicate keys are all sent.
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

std::string basic_authorization(std::string_view id, std::string_view secret) {
    // The id and secret are joined raw, not form-encoded, before Base64 encoding.
    return "Basic " + base64_encode(std::string(id) + ":" + std::string(secret));
}

std::string bearer_authorization(std::string_view token) { return "Bearer " + std::string(token); }

}  // namespace velk::services
