#include "QVTOSCQueryHTTP.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace QVTOSCQueryHTTP {

namespace {

enum class Take { Incomplete, Whole, Refused };

std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%2F" becomes "/"; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The lines of a request head, without their line ends, up to the empty line ending it; `length`
// is what the head takes with that line. Empty lines before the request line are skipped (RFC
// 9112 lets a server ignore them). False while the head is not whole.
bool headLines(std::string_view bytes, std::vector<std::string_view>& lines, std::size_t& length)
{
    std::size_t at = 0;
    while (true) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        std::string_view line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        if (line.empty() && !lines.empty()) {
            length = at;
            return true;
        }
        if (!line.empty())
            lines.push_back(line);
    }
}

// Takes one request off the front of `bytes`: its `length`, or the status refusing it.
Take take(std::string_view bytes, Request& request, int& refusal, std::size_t& length)
{
    std::vector<std::string_view> lines;
    if (!headLines(bytes.substr(0, std::min(bytes.size(), kMaxHeadLength)), lines, length)) {
        if (bytes.size() < kMaxHeadLength)
            return Take::Incomplete;
        refusal = 431;
        return Take::Refused;
    }
    refusal = 400;
    const std::string_view requestLine = lines.front();
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : requestLine.find(' ', space1 + 1);
    if (space2 == std::string_view::npos)
        return Take::Refused;
    const std::string_view method = requestLine.substr(0, space1);
    const std::string_view target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = requestLine.substr(space2 + 1);
    if ((version != "HTTP/1.1" && version != "HTTP/1.0") || target.empty() || target.front() != '/')
        return Take::Refused;
    bool close = false, keepAlive = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0)
            return Take::Refused;
        const std::string_view name = lines[i].substr(0, colon);
        std::string_view value = trimmed(lines[i].substr(colon + 1));
        if (sameIgnoringCase(name, "Connection")) {
            while (!value.empty()) {
                const std::size_t comma = std::min(value.find(','), value.size());
                const std::string_view token = trimmed(value.substr(0, comma));
                close = close || sameIgnoringCase(token, "close");
                keepAlive = keepAlive || sameIgnoringCase(token, "keep-alive");
                value.remove_prefix(std::min(comma + 1, value.size()));
            }
        } else if (sameIgnoringCase(name, "Transfer-Encoding") ||
                   (sameIgnoringCase(name, "Content-Length") && value.find_first_not_of('0') != std::string_view::npos)) {
            // No request here has a body; where one would end cannot be trusted.
            return Take::Refused;
        }
    }
    if (method != "GET" && method != "HEAD") {
        refusal = 405;
        return Take::Refused;
    }
    request.method = std::string(method);
    const std::size_t question = std::min(target.find('?'), target.size());
    request.path = percentDecoded(target.substr(0, question));
    std::string_view query = target.substr(std::min(question + 1, target.size()));
    query = query.substr(0, std::min(query.find('&'), query.size()));
    request.attribute = percentDecoded(query.substr(0, std::min(query.find('='), query.size())));
    request.keepAlive = !close && (version == "HTTP/1.1" || keepAlive);
    return Take::Whole;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
    }
}

std::string responseText(int status, const std::string& body, std::size_t length, bool keepAlive, bool withBody)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + reason(status) + "\r\n";
    if (status == 200)
        out += "Content-Type: application/json\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    if (status != 204)
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (withBody && status != 204)
        out += body;
    return out;
}

}  // namespace

bool serve(std::string& input, std::string& output, const std::function<Response(const Request&)>& answer,
           std::size_t outputLimit, std::size_t answerLimit)
{
    std::size_t used = 0;
    for (std::size_t answered = 0;; ++answered) {
        Request request;
        int refusal = 0;
        std::size_t length = 0;
        // Past a limit the next request waits, as one not yet whole does.
        const Take taken = output.size() < outputLimit && answered < answerLimit ? take(std::string_view(input).substr(used), request, refusal, length)
                                                       : Take::Incomplete;
        if (taken == Take::Incomplete) {
            input.erase(0, used);
            return true;
        }
        if (taken == Take::Refused) {
            output += responseText(refusal, {}, 0, false, false);
            input.clear();
            return false;
        }
        used += length;
        const Response response = answer(request);
        output += responseText(response.status, response.body, response.headLength.value_or(response.body.size()),
                               request.keepAlive, request.method != "HEAD");
        if (!request.keepAlive) {
            input.clear();
            return false;
        }
    }
}

}  // namespace QVTOSCQueryHTTP
