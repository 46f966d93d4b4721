// The OSC-query server's HTTP, over bytes: what each request is taken as, what is answered and
// whether the connection stays open.

#include "QVTOSCQueryHTTP.h"

#include <gtest/gtest.h>

namespace {

// Serves `input` answering every request with its method, path and attribute; the answers and
// whether the connection stays open.
struct Served {
    std::string output;
    std::string left;
    bool open;
};
Served serve(const std::string& input)
{
    Served s{{}, input, true};
    s.open = QVTOSCQueryHTTP::serve(s.left, s.output, [](const QVTOSCQueryHTTP::Request& r) {
        return QVTOSCQueryHTTP::Response{r.path == "/gone" ? 404 : 200, r.method + ' ' + r.path + ' ' + r.attribute, std::nullopt};
    });
    return s;
}

}  // namespace

TEST(QVTOSCQueryHTTP, TakesWhatOSCQueryClientsSendAndRefusesTheRest)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    struct Case {
        std::string request;
        std::string output;
        bool open;
    } cases[] = {
        {"GET /kavio/play?TYPE HTTP/1.1\r\nHost: x\r\n\r\n", ok + "Content-Length: 20\r\n\r\nGET /kavio/play TYPE", true},
        {"GET /a%20b/c%2?DESCRIPTION=1&TYPE HTTP/1.1\r\n\r\n", ok + "Content-Length: 24\r\n\r\nGET /a b/c%2 DESCRIPTION", true},
        {"\r\nGET / HTTP/1.1\nConnection: Keep-Alive, Close\n\n", ok + "Content-Length: 6\r\nConnection: close\r\n\r\nGET / ", false},
        {"GET / HTTP/1.0\r\n\r\n", ok + "Content-Length: 6\r\nConnection: close\r\n\r\nGET / ", false},
        {"GET / HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", ok + "Content-Length: 6\r\n\r\nGET / ", true},
        {"HEAD /?HOST_INFO HTTP/1.1\r\nContent-Length: 00\r\n\r\n", ok + "Content-Length: 16\r\n\r\n", true},
        {"GET /gone HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nGET /gone ", true},
        {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {"GET http://host/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {"GET /" + std::string(QVTOSCQueryHTTP::kMaxHeadLength, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
        {std::string(QVTOSCQueryHTTP::kMaxHeadLength, '\n'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        const Served s = serve(c.request);
        EXPECT_EQ(s.output, c.output) << c.request.substr(0, 80);
        EXPECT_EQ(s.open, c.open) << c.request.substr(0, 80);
        EXPECT_EQ(s.left, "") << c.request.substr(0, 80);
    }
}

// Requests sent together are answered in order; one not yet whole waits for its end; nothing is
// read past a request that closes the connection.
TEST(QVTOSCQueryHTTP, AnswersPipelinedRequestsInOrderAndWaitsForAHalfOne)
{
    const Served s = serve("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\nHo");
    EXPECT_EQ(s.output, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\nGET /a "
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\nGET /b ");
    EXPECT_EQ(s.left, "GET /c HTTP/1.1\r\nHo");
    EXPECT_TRUE(s.open);
    const Served closing = serve("GET /a HTTP/1.1\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(closing.output.find("GET /b"), std::string::npos);
    EXPECT_FALSE(closing.open);
    EXPECT_EQ(serve("GET / HTTP/1.1\r\n" + std::string(QVTOSCQueryHTTP::kMaxHeadLength - 100, 'x')).left.size(),
              QVTOSCQueryHTTP::kMaxHeadLength - 100 + 16);
}

// Past the number of answers one call may give, the next request waits for the next call.
TEST(QVTOSCQueryHTTP, AnswersAtMostTheAnswerLimitInOneCall)
{
    std::string input = "HEAD /a HTTP/1.1\r\n\r\nHEAD /b HTTP/1.1\r\n\r\nHEAD /c HTTP/1.1\r\n\r\n", output;
    const auto answer = [](const QVTOSCQueryHTTP::Request& r) { return QVTOSCQueryHTTP::Response{200, {}, r.path.size()}; };
    EXPECT_TRUE(QVTOSCQueryHTTP::serve(input, output, answer, 1 << 20, 2));
    EXPECT_EQ(output, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(input, "HEAD /c HTTP/1.1\r\n\r\n");
    output.clear();
    EXPECT_TRUE(QVTOSCQueryHTTP::serve(input, output, answer, 1 << 20, 2));
    EXPECT_EQ(output, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(input, "");
}
