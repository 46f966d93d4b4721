#pragma once
// The HTTP/1.1 the OSC-query server speaks, as pure functions over a connection's bytes: requests
// taken whole off the front of what a connection sent, responses written for them. Only what
// OSC-query clients send is served: GET (and HEAD) of a path with an optional bare attribute
// ("/kavio/play?TYPE"), without a body. Keep-alive as HTTP/1.1 says (HTTP/1.0: only when asked).

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace QVTOSCQueryHTTP {

// A request head longer than this is refused (431) and its connection closed.
constexpr std::size_t kMaxHeadLength = 8192;

struct Request {
    std::string method;
    std::string path;       // percent-decoded
    std::string attribute;  // the query's first key, percent-decoded; empty when none
    bool keepAlive = true;
};

struct Response {
    int status = 200;
    std::string body;  // JSON when status is 200
    // An answer to HEAD may give only the length of the body GET would give, and no body.
    std::optional<std::size_t> headLength;
};

// Answers the whole requests at the front of `input` (taking each off) with `answer`, appending
// each response to `output`, in order, while `output` holds less than `outputLimit` and fewer than
// `answerLimit` were answered in this call: what a client sent together is answered only as fast
// as it takes the answers, and a little at a time. False when the
// connection must close once `output` is sent: the client asked so, or sent what is not a
// request this server takes (answered with 400, 405 or 431 first; nothing after it is read).
// Requests not yet answered, and one not yet whole, stay in `input`.
bool serve(std::string& input, std::string& output, const std::function<Response(const Request&)>& answer,
           std::size_t outputLimit = std::numeric_limits<std::size_t>::max(),
           std::size_t answerLimit = std::numeric_limits<std::size_t>::max());

}  // namespace QVTOSCQueryHTTP
