#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#include <thread>

#include "platform/bridge_core.h"
#include "platform/loopback_host.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

std::string brotli(std::string_view s) {
    std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const std::uint8_t*>(s.data()), &n,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

const std::string kIndex = "<!doctype html><title>t</title><script type=module src=/a.js></script>";
const std::string kIndexZ = brotli(kIndex);
const std::string kScriptZ = brotli("console.log(1)");
const config::Asset kAssets[] = {
    {"/index.html", "text/html", reinterpret_cast<const unsigned char*>(kIndexZ.data()), kIndexZ.size()},
    {"/a.js", "text/javascript", reinterpret_cast<const unsigned char*>(kScriptZ.data()), kScriptZ.size()},
};

// A loopback server on a free port with hooks that stand in for the dispatcher, and a data
// directory of its own under XDG_DATA_HOME.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tavrin-loopback-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root_ = templ;
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        data_dir_ = root_ / "data" / "com.tavrin.cbtclient";
        fs::create_directories(data_dir_ / "storage");
        ctx_ = config::build_app_context(config::AssetTable(kAssets));

        HostHooks hooks;
        hooks.invoke = [this](const HostControls& host, std::string_view cmd, std::string_view args,
                              std::span<const ByteArgument> byte_args) -> CallAnswer {
            int now = ++in_flight_;
            max_in_flight_ = std::max(max_in_flight_.load(), now);
            CallAnswer a;
            if (cmd == "echo") {
                a = {CallAnswer::Kind::ok, std::string(args)};
            } else if (cmd == "bytes") {
                // The JSON text, then each byte argument as key:length:first-last.
                std::string out = std::string(args);
                for (const auto& b : byte_args) {
                    out += ";" + std::string(b.key) + ":" + std::to_string(b.bytes.size());
                    if (!b.bytes.empty())
                        out += ":" + std::to_string(b.bytes.front()) + "-" + std::to_string(b.bytes.back());
                }
                a = {CallAnswer::Kind::ok, out};
            } else if (cmd == "nothing") {
                a = {CallAnswer::Kind::ok, "null"};
            } else if (cmd == "fails") {
                a = {CallAnswer::Kind::error, "invalid args `examId` for command `fails`: \"quoted\""};
            } else if (cmd == "slow") {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                a = {CallAnswer::Kind::ok, "true"};
            } else if (cmd == "exit_app") {
                host.request_exit();
                a = {CallAnswer::Kind::ok, "null"};
            } else if (args.empty() || args.front() != '{') {
                a = {CallAnswer::Kind::bad_request, "request body is not JSON"};
            } else {
                a = {CallAnswer::Kind::not_found, {}};
            }
            --in_flight_;
            return a;
        };
        hooks.close_requested = [](const HostControls& host) { host.emit("app-close-requested", "null"); };
        server_ = std::make_unique<LoopbackServer>(ctx_, hooks);
        auto port = server_->bind(0);
        ASSERT_TRUE(port.has_value()) << port.error();
        port_ = *port;
        serving_ = std::thread([this] { server_->serve(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // Wait until the listening loop runs (a loaded machine may take its time to start it).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!client_->Get("/") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void TearDown() override {
        server_->stop();
        if (serving_.joinable()) serving_.join();
        server_.reset();
        fs::remove_all(root_);
        unsetenv("XDG_DATA_HOME");
    }

    httplib::Headers token_header() const { return {{"X-Bridge-Token", server_->token()}}; }

    httplib::Result invoke(const std::string& path_cmd, const std::string& body, bool with_token = true) {
        return client_->Post(("/__bridge/invoke/" + path_cmd).c_str(),
                             with_token ? token_header() : httplib::Headers{}, body, "application/json");
    }

    // One part of an upload, and a call of "bytes" naming uploads in X-Bridge-Staged.
    httplib::Result put_part(const std::string& id, std::size_t at, std::size_t total, const std::string& bytes) {
        httplib::Headers h = token_header();
        h.emplace("X-Bridge-Total", std::to_string(total));
        return client_->Post(("/__bridge/bytes/" + id + "/" + std::to_string(at)).c_str(), h, bytes,
                             "application/octet-stream");
    }
    httplib::Result call_staged(const std::string& staged, const std::string& body = "{}") {
        httplib::Headers h = token_header();
        h.emplace("X-Bridge-Staged", staged);
        return client_->Post("/__bridge/invoke/bytes", h, body, "application/json");
    }

    fs::path root_, data_dir_;
    config::AppContext ctx_;
    std::unique_ptr<LoopbackServer> server_;
    std::thread serving_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
    std::atomic<int> in_flight_{0}, max_in_flight_{0};
};

TEST_F(Loopback, AnswersCallsByStatus) {
    struct Row {
        std::string cmd, body;
        bool token;
        int status;
        std::string answer;
    };
    // A command's rejection is an answer (200, marked rejected); HTTP errors are for calls
    // that could not be made.
    const Row rows[] = {
        {"echo", R"({"a":[1,2]})", true, 200, R"({"a":[1,2]})"},
        {"nothing", "{}", true, 200, "null"},
        {"fails", "{}", true, 200, R"("invalid args `examId` for command `fails`: \"quoted\"")"},
        {"nope", "{}", true, 200, R"("Command nope not found")"},
        {"%20db_get_config", "{}", true, 200, R"("Command  db_get_config not found")"},
        {"DB_GET_CONFIG", "{}", true, 200, R"("Command DB_GET_CONFIG not found")"},
        {"bad", "not json", true, 400, R"("request body is not JSON")"},
        {"echo", "{}", false, 401, R"("missing or invalid bridge token")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cmd + " " + row.body);
        auto res = invoke(row.cmd, row.body, row.token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status);
        EXPECT_EQ(res->body, row.answer);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        const bool rejected = row.status == 200 && row.answer.starts_with('"');
        EXPECT_EQ(res->get_header_value("X-Bridge-Outcome"), rejected ? "rejected" : "");
    }
}

// Byte arguments as raw bytes after the JSON text: the host hands the command views of the
// body, split as the header says; a header that does not fit the body is a bad request.
TEST_F(Loopback, CarriesByteArgumentsBesideTheJsonText) {
    std::string zip(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<char>(i % 251);
    struct Row {
        std::string header, body;
        int status;
        std::string answer;
    };
    const Row rows[] = {
        {"zipBytes=" + std::to_string(zip.size()), R"({"password":null})" + zip, 200,
         R"({"password":null};zipBytes:3145728:0-)" + std::to_string((zip.size() - 1) % 251)},
        {"a=2, b%20c=1", std::string("{}") + '\x07' + '\x08' + '\xff', 200, "{};a:2:7-8;b c:1:255-255"},
        {"empty=0", "{}", 200, "{};empty:0"},
        {"zipBytes=5", "{}", 400, R"("byte arguments longer than the body")"},
        {"zipBytes", "{}", 400, R"("malformed byte argument header")"},
        {"zipBytes=-1", "{}", 400, R"("malformed byte argument header")"},
        {"=1", "{}x", 400, R"("malformed byte argument header")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        httplib::Headers headers = token_header();
        headers.emplace("X-Bridge-Binary", row.header);
        auto res = client_->Post("/__bridge/invoke/bytes", headers, row.body, "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status);
        EXPECT_EQ(res->body, row.answer);
    }
}

TEST_F(Loopback, RefusesEveryBridgePathWithoutTheRightToken) {
    std::string wrong = server_->token();
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    auto call = client_->Post("/__bridge/invoke/echo", {{"X-Bridge-Token", wrong}}, "{}", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 401);
    auto close = client_->Post("/__bridge/close-request", httplib::Headers{}, "", "text/plain");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->status, 401);
    auto events = client_->Get("/__bridge/events?token=" + wrong);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 401);
    auto asset = client_->Get("/__asset" + (data_dir_ / "x").string());
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->status, 401);
    // The token travels only where it belongs: a token query does not open the call path.
    auto by_query = client_->Post(("/__bridge/invoke/echo?token=" + server_->token()).c_str(), "{}", "application/json");
    ASSERT_TRUE(by_query);
    EXPECT_EQ(by_query->status, 401);
    EXPECT_EQ(server_->token().size(), 64u);
}

// A large byte argument uploaded in parts of 4 MiB (in any order) and named in the call: the
// command sees the whole of it once; an upload that is not whole, or is named again, is a bad
// request.
TEST_F(Loopback, TakesByteArgumentsUploadedInParts) {
    const std::size_t P = kUploadPartBytes, total = P + 1000;
    std::string zip(total, '\0');
    for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<char>(i % 253);
    auto part = [&](const std::string& id, std::size_t at, std::size_t len, std::size_t whole) {
        return put_part(id, at, whole, zip.substr(at, len));
    };
    auto call = [&](const std::string& staged) { return call_staged(staged, R"({"password":"x"})"); };
    ASSERT_EQ(part("up1", P, 1000, total)->status, 204);
    EXPECT_EQ(call("zipBytes=up1")->body, R"("byte argument zipBytes was not uploaded whole")");
    ASSERT_EQ(part("up1", 0, P, total)->status, 204);
    auto whole = call("zipBytes=up1");
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, R"({"password":"x"};zipBytes:)" + std::to_string(total) + ":0-" + std::to_string((total - 1) % 253));
    // Taken by the call: it cannot be named again.
    EXPECT_EQ(call("zipBytes=up1")->status, 400);

    EXPECT_EQ(part("up2", P, 1000, P + 500)->status, 400);  // past the end
    EXPECT_EQ(part("up3", 0, 10, 10)->status, 204);
    EXPECT_EQ(part("up3", 0, 10, 20)->status, 400);       // another length for the same upload
    httplib::Headers no_token{{"X-Bridge-Total", "10"}};
    EXPECT_EQ(client_->Post("/__bridge/bytes/up4/0", no_token, "0123456789", "application/octet-stream")->status, 401);
    EXPECT_EQ(call("zipBytes")->status, 400);
}

// The first part sent twice and the middle one never sent: not whole, however many bytes
// came; a part that disagrees with the one already received is refused with its reason; a call
// naming one missing and one complete upload leaves the complete one for its retry; a dropped
// upload is gone.
TEST_F(Loopback, ByteUploadsCountPlacesNotBytes) {
    const std::size_t P = kUploadPartBytes, total = 3 * P;
    std::string zip(total, '\0');
    for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<char>(i % 251);
    auto part = [&](const std::string& id, std::size_t at, const std::string& bytes) { return put_part(id, at, total, bytes); };
    auto call = [&](const std::string& staged) { return call_staged(staged); };
    ASSERT_EQ(part("pkg", 0, zip.substr(0, P))->status, 204);
    ASSERT_EQ(part("pkg", 0, zip.substr(0, P))->status, 204);
    ASSERT_EQ(part("pkg", 2 * P, zip.substr(2 * P, P))->status, 204);
    auto short_one = call("zipBytes=pkg");
    EXPECT_EQ(short_one->status, 400);
    EXPECT_EQ(short_one->body, R"("byte argument zipBytes was not uploaded whole")");

    std::string forged = zip.substr(P, P);
    forged[0] ^= 1;
    ASSERT_EQ(part("pkg", P, zip.substr(P, P))->status, 204);
    auto other = part("pkg", P, forged);
    EXPECT_EQ(other->status, 400);
    EXPECT_EQ(other->body, R"("byte upload part differs from the part already received")");
    auto off_grid = part("pkg", 1000, zip.substr(1000, P));
    EXPECT_EQ(off_grid->status, 400);

    EXPECT_EQ(call("a=pkg,b=missing")->status, 400);
    auto retry = call("a=pkg");
    EXPECT_EQ(retry->status, 200);
    EXPECT_EQ(retry->body, "{};a:" + std::to_string(total) + ":0-" + std::to_string((total - 1) % 251));

    ASSERT_EQ(part("gone", 0, zip.substr(0, P))->status, 204);
    auto dropped = client_->Delete("/__bridge/bytes/gone", token_header());
    EXPECT_EQ(dropped->status, 204);
    EXPECT_EQ(client_->Delete("/__bridge/bytes/gone")->status, 401);
    EXPECT_EQ(call("a=gone")->status, 400);
}

// Resident memory of this process (the server runs in it), from /proc.
std::size_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A part claiming a total of 1.5 GiB, with no bytes or with one real part, holds no more than
// it sent; two such claims leave room for a real upload.
TEST_F(Loopback, ClaimedTotalsHoldOnlyWhatArrived) {
    const std::size_t P = kUploadPartBytes, claim = std::size_t(3) << 29;
    const std::size_t before = resident_bytes();
    auto part = [&](const std::string& id, std::size_t at, std::size_t whole, const std::string& bytes) {
        auto r = put_part(id, at, whole, bytes);
        return r ? r->status : -1;
    };
    EXPECT_EQ(part("empty", 0, claim, ""), 400);
    EXPECT_EQ(part("claim1", 0, claim, std::string(P, 'a')), 204);
    EXPECT_EQ(part("claim2", 0, claim, std::string(P, 'b')), 204);
    EXPECT_LT(resident_bytes(), before + (std::size_t(256) << 20));
    ASSERT_EQ(part("real", 0, P + 3, std::string(P, 'c')), 204);
    ASSERT_EQ(part("real", P, P + 3, "xyz"), 204);
    auto taken = call_staged("zipBytes=real");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200);
    EXPECT_EQ(taken->body, "{};zipBytes:" + std::to_string(P + 3) + ":99-122");
}

// One raw connection to the server, to send what no well-behaved client sends.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Sends as much of `bytes` as the connection takes within `ms`; the count sent, or nullopt
    // once the server has closed the connection.
    std::optional<std::size_t> send_some(std::string_view bytes, int ms) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, ms) <= 0) return 0;
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? std::optional<std::size_t>(0) : std::nullopt;
        return static_cast<std::size_t>(n);
    }
    // What the server sent until it closed the connection (closed() then) or `ms` passed.
    std::string read_until_closed(int ms) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool ok_ = false, closed_ = false;
};

// Token, path and declared length are checked on the request's head: a refusal comes before
// a single byte of the body was sent, and the connection then ends, its body never read.
TEST_F(Loopback, RefusesBeforeReadingTheBody) {
    struct Row {
        std::string head;
        std::string status, text;
    };
    const std::string token = "X-Bridge-Token: " + server_->token() + "\r\n";
    const Row rows[] = {
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n", "401",
         "missing or invalid bridge token"},
        {"POST /__bridge/bytes/u1/0 HTTP/1.1\r\nHost: x\r\nX-Bridge-Total: 9\r\nContent-Length: 9\r\n"
         "X-Bridge-Token: wrong\r\n\r\n", "401", "missing or invalid bridge token"},
        {"POST /__bridge/bytes/u1/0 HTTP/1.1\r\nHost: x\r\nX-Bridge-Total: 8388608\r\nContent-Length: 4194305\r\n" + token + "\r\n",
         "400", "byte upload part is larger than 4 MiB"},
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxCallBodyBytes + 1) + "\r\n" + token + "\r\n",
         "400", "call body is larger than the 256 MiB a call may carry"},
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n" + token + "\r\n", "400",
         "malformed Content-Length"},
        {"POST /elsewhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n", "404", "not found"},
        {"PUT /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n" + token + "\r\n", "404", "not found"},
        // A compressed body (the library would inflate it without bound), a transfer coding it
        // does not know, and a body announced with "Expect: 100-continue" by a peer without the
        // token (no "100 Continue" invites it).
        {"POST /__bridge/bytes/u1/0 HTTP/1.1\r\nHost: x\r\nX-Bridge-Total: 4194304\r\nContent-Encoding: gzip\r\n"
         "Content-Length: 4000\r\n" + token + "\r\n", "415", "compressed request bodies are not accepted"},
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Encoding: br\r\nContent-Length: 4000\r\n" + token + "\r\n",
         "415", "compressed request bodies are not accepted"},
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n" + token + "\r\n", "501",
         "unsupported Transfer-Encoding"},
        {"POST /__bridge/bytes/u1/0 HTTP/1.1\r\nHost: x\r\nX-Bridge-Total: 4194304\r\nExpect: 100-continue\r\n"
         "Content-Length: 4194304\r\n\r\n", "401", "missing or invalid bridge token"},
    };
    for (const Row& row : rows) {
        RawConnection c(port_);
        ASSERT_TRUE(c.ok());
        ASSERT_EQ(c.send_some(row.head, 10000), row.head.size());
        std::string answer = c.read_until_closed(60000);
        EXPECT_TRUE(c.closed()) << row.head;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + row.status)) << row.head << "\n" << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n\"" + row.text + "\"")) << answer;
    }
    // The token and a length that fits: read and answered as before.
    auto fits = client_->Post("/__bridge/invoke/echo", token_header(), std::string(R"({"a":1})"), "application/json");
    EXPECT_EQ(fits->body, R"({"a":1})");
}

// What follows a request on its connection is read as a next request only when the request
// ended where its head said: pipelined requests are all answered, while whatever of a body was
// left unread, for any reason, never becomes a request of its own (here each carries a valid
// call, which must not be answered).
TEST_F(Loopback, ReadsANextRequestOnlyAfterAWholeOne) {
    const std::string token = "X-Bridge-Token: " + server_->token() + "\r\n";
    const std::string call = "POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: 7\r\n" + token + "\r\n{\"a\":1}";
    auto answers = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++n;
        return n;
    };
    auto chunk = [](const std::string& bytes) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    };
    const std::string chunked_head = "POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                     "Transfer-Encoding: chunked\r\n" + token + "\r\n";
    {
        // A chunked call read to its end (a chunk extension included) is followed by the next.
        const std::string chunked = chunked_head + "2;x=y\r\n{}\r\n0\r\n\r\n";
        RawConnection c(port_);
        ASSERT_TRUE(c.ok());
        ASSERT_EQ(c.send_some(call + chunked + call, 10000), 2 * call.size() + chunked.size());
        std::string answer = c.read_until_closed(3000);
        EXPECT_EQ(answers(answer), 3u) << answer;
    }
    // Each carries the call where a next request would begin; only its own answer comes, and
    // the connection ends: a chunked part four bytes past its bound, a GET with a body, a line
    // the library refuses (too long) before any check on its body, and bodies the library stops
    // reading early or not at all.
    struct Row {
        std::string request, status;
    };
    // A part whose header the library's multipart reader gives up on, padded to whole reads of
    // the library's (4 KiB) so that the call comes right after where it stops.
    std::string bad_part = "--b\r\nbad\r\n";
    bad_part.resize(3 * 4096, 'x');
    const Row rows[] = {
        {"DELETE /__bridge/bytes/d1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + token + "\r\n" + call, "204"},
        {"DELETE /__bridge/bytes/d1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + token + "\r\n" + chunk(call) +
             "0\r\n\r\n",
         "204"},
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data\r\nContent-Length: " +
             std::to_string(call.size()) + "\r\n" + token + "\r\n" + call,
         "400"},
        {"POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
             std::to_string(bad_part.size() + call.size()) + "\r\n" + token + "\r\n" + bad_part + call,
         "400"},
        {chunked_head + "zz\r\n" + call, "400"},
        {chunked_head + "2\r\n{}x\r\n" + call, "200"},            // a chunk not followed by CRLF
        {chunked_head + "2\r\n{}\r\n0\r\nX-A: b\r\n" + call, "400"},  // a trailer field
        {chunked_head + "0x2\r\n{}\r\n0\r\n\r\n" + call, "200"},  // a size the library reads leniently

        {"POST /__bridge/bytes/cut/0 HTTP/1.1\r\nHost: x\r\nX-Bridge-Total: 4194304\r\nTransfer-Encoding: chunked\r\n" +
             token + "\r\n" + chunk(std::string(kUploadPartBytes, 'a')) + chunk("abcd\r\n" + call) + "0\r\n\r\n",
         "400"},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call, "200"},
        {"POST /__bridge/invoke/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(call.size()) + "\r\n\r\n" + call,
         "414"},
    };
    for (const Row& row : rows) {
        RawConnection c(port_);
        ASSERT_TRUE(c.ok());
        std::size_t sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sent < row.request.size() && std::chrono::steady_clock::now() < until) {
            auto n = c.send_some(std::string_view(row.request).substr(sent), 100);
            if (!n) break;
            sent += *n;
        }
        std::string answer = c.read_until_closed(60000);
        SCOPED_TRACE(row.request.substr(0, 300));
        EXPECT_TRUE(c.closed());
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + row.status)) << answer.substr(0, 200);
        EXPECT_EQ(answers(answer), 1u) << answer.substr(0, 400);
        EXPECT_EQ(answer.find("{\"a\":1}"), std::string::npos);
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer.substr(0, 400);
        EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer.substr(0, 400);
    }
    {
        // A body shorter than its Content-Length that then stalls ends its connection too.
        RawConnection c(port_);
        ASSERT_TRUE(c.ok());
        const std::string stalled = "POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n" + token + "\r\n{}";
        ASSERT_EQ(c.send_some(stalled, 10000), stalled.size());
        std::string answer = c.read_until_closed(60000);
        EXPECT_TRUE(c.closed());
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    }
    {
        // The coding's name in other letters is the same coding: a part sent so is taken.
        RawConnection c(port_);
        ASSERT_TRUE(c.ok());
        const std::string part = "POST /__bridge/bytes/caps/0 HTTP/1.1\r\nHost: x\r\nX-Bridge-Total: 3\r\n"
                                 "Transfer-Encoding: Chunked\r\n" + token + "\r\n" + chunk("abc") + "0\r\n\r\n";
        ASSERT_EQ(c.send_some(part, 10000), part.size());
        EXPECT_TRUE(c.read_until_closed(3000).starts_with("HTTP/1.1 204"));
    }
}

// Large call bodies read side by side share one bound (512 MiB): a call whose body would pass
// it is refused on its head while the others are being taken, and is taken once they have
// ended. Each head waits for "100 Continue", which comes only once the host has counted it.
TEST_F(Loopback, BoundsLargeCallBodiesTakenAtOnce) {
    const std::string token = "X-Bridge-Token: " + server_->token() + "\r\n";
    const std::string large = "POST /__bridge/invoke/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Expect: 100-continue\r\nContent-Length: " + std::to_string(200 << 20) + "\r\n" + token + "\r\n";
    auto first = std::make_unique<RawConnection>(port_);
    auto second = std::make_unique<RawConnection>(port_);
    for (RawConnection* c : {first.get(), second.get()}) {
        ASSERT_TRUE(c->ok());
        ASSERT_EQ(c->send_some(large, 10000), large.size());
        std::string heard;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!heard.starts_with("HTTP/1.1 100") && std::chrono::steady_clock::now() < until) heard += c->read_until_closed(50);
        ASSERT_TRUE(heard.starts_with("HTTP/1.1 100")) << heard;
    }
    {
        RawConnection third(port_);
        ASSERT_TRUE(third.ok());
        ASSERT_EQ(third.send_some(large, 10000), large.size());
        std::string answer = third.read_until_closed(60000);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
        EXPECT_TRUE(answer.ends_with("\"other large calls are being taken; try again when they have ended\"")) << answer;
    }
    // Small calls are never held back by them.
    EXPECT_EQ(client_->Post("/__bridge/invoke/echo", token_header(), std::string(R"({"a":1})"), "application/json")->body,
              R"({"a":1})");
    // The first two end (their peers go away); then a large call is taken again.
    first.reset();
    second.reset();
    const std::string body = "\"" + std::string((2 << 20) - 2, 'a') + "\"";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto again = client_->Post("/__bridge/invoke/echo", token_header(), body, "application/json");
    while (again && again->status == 503 && std::chrono::steady_clock::now() < until)
        again = client_->Post("/__bridge/invoke/echo", token_header(), body, "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, body);
}

// A head that never ends is not read for ever: past its bound the connection ends, whatever
// keeps coming.
TEST_F(Loopback, BoundsTheRequestHead) {
    RawConnection c(port_);
    ASSERT_TRUE(c.ok());
    const std::string flood(1 << 20, 'a');
    std::size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (sent < (std::size_t(256) << 20) && std::chrono::steady_clock::now() < until) {
        auto n = c.send_some(flood, 100);
        if (!n) {
            ended = true;
            break;
        }
        sent += *n;
    }
    EXPECT_TRUE(ended) << sent << " bytes were taken";
    EXPECT_LT(sent, std::size_t(64) << 20);
}

// The local addresses of the listening TCP sockets on `port`, in the kernel's hex form from
// its IPv4 and IPv6 tables ("0100007F" is 127.0.0.1, "00000000" every address).
std::vector<std::string> listening_addresses(int port) {
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, ":%04X", port);
    std::vector<std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.ends_with(hex_port)) out.push_back(local.substr(0, local.find(':')));
        }
    }
    return out;
}

TEST_F(Loopback, ListensOnTheLoopbackAddressOnly) {
    EXPECT_EQ(listening_addresses(port_), std::vector<std::string>{"0100007F"});
}

TEST_F(Loopback, ServesThePageWithItsPolicy) {
    for (const char* path : {"/", "/index.html", "/exam/42?x=1"}) {
        SCOPED_TRACE(path);
        auto res = client_->Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, kIndex);
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), config::csp_header_for_html(ctx_));
    }
    auto js = client_->Get("/a.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->body, "console.log(1)");
    EXPECT_FALSE(js->has_header("Content-Security-Policy"));
}

// The page's assets are stored Brotli-compressed: a browser that accepts "br" gets those bytes
// as they are (never compressed a second time), any other client the plain text.
TEST_F(Loopback, ServesTheStoredCompressedBytesToBrowsersThatAcceptThem) {
    client_->set_decompress(false);
    for (const char* accept : {"gzip, deflate, br", "br;q=0.5", "BR"}) {
        SCOPED_TRACE(accept);
        auto js = client_->Get("/a.js", httplib::Headers{{"Accept-Encoding", accept}});
        ASSERT_TRUE(js);
        EXPECT_EQ(js->status, 200);
        EXPECT_EQ(js->get_header_value("Content-Encoding"), "br");
        EXPECT_EQ(js->get_header_value_count("Content-Encoding"), 1u);
        EXPECT_EQ(js->body, kScriptZ);
        EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
    }
    auto page = client_->Get("/", httplib::Headers{{"Accept-Encoding", "br"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, kIndexZ);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), config::csp_header_for_html(ctx_));
    // Other clients get the plain text, decompressed once; nothing is compressed on the way.
    for (const char* accept : {"", "gzip, deflate", "br;q=0", "brotli"}) {
        SCOPED_TRACE(accept);
        auto plain = client_->Get("/a.js", httplib::Headers{{"Accept-Encoding", accept}});
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->has_header("Content-Encoding"));
        EXPECT_EQ(plain->body, "console.log(1)");
        EXPECT_EQ(plain->get_header_value("Vary"), "Accept-Encoding");
    }
    auto call = client_->Post("/__bridge/invoke/echo",
                              httplib::Headers{{"X-Bridge-Token", server_->token()}, {"Accept-Encoding", "br, gzip"}},
                              std::string(4096, ' ') + "{}", "application/json");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->has_header("Content-Encoding"));
}

TEST_F(Loopback, CloseRequestReachesEveryEventStreamEachTime) {
    std::atomic<int> seen{0};
    std::string received;
    std::mutex mu;
    std::thread listener([&] {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(120, 0);
        c.Get(("/__bridge/events?token=" + server_->token()).c_str(),
              [&](const char* data, std::size_t n) {
                  std::lock_guard lock(mu);
                  received.append(data, n);
                  std::size_t count = 0, pos = 0;
                  while ((pos = received.find("event: app-close-requested\ndata: null\n\n", pos)) != std::string::npos) {
                      ++count;
                      ++pos;
                  }
                  seen = static_cast<int>(count);
                  return count < 2;
              });
    });
    // Wait for the stream to be registered before the first close request (generously: a
    // loaded CI machine may take a while to hand the connection to a worker).
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < deadline;) {
        {
            std::lock_guard lock(mu);
            if (!received.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 2; ++i) {
        auto res = client_->Post("/__bridge/close-request", token_header(), "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 204);
    }
    listener.join();
    EXPECT_EQ(seen.load(), 2);
}

TEST_F(Loopback, ServesDataFilesInsideTheScopeOnly) {
    {
        std::ofstream(data_dir_ / "storage" / "photo one.png", std::ios::binary) << "0123456789";
        std::ofstream(root_ / "secret.txt") << "secret";
    }
    fs::create_symlink(root_ / "secret.txt", data_dir_ / "storage" / "link.txt");
    const std::string token = "?token=" + server_->token();
    const std::string inside = "/__asset" + data_dir_.string() + "/storage/photo%20one.png" + token;

    auto whole = client_->Get(inside.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");

    struct Row {
        std::string range;
        int status;
        std::string body, content_range;
    };
    const Row ranges[] = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.range);
        auto res = client_->Get(inside.c_str(), {{"Range", r.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
        EXPECT_EQ(res->body, r.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), r.content_range);
    }

    for (const std::string& outside : {
             "/__asset" + (root_ / "secret.txt").string(),
             "/__asset" + data_dir_.string() + "/storage/link.txt",
             "/__asset" + data_dir_.string() + "/../secret.txt",
             "/__asset" + data_dir_.string() + "/..%2F..%2Fsecret.txt",
             std::string("/__asset/etc/passwd"),
         }) {
        SCOPED_TRACE(outside);
        auto res = client_->Get((outside + token).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
        EXPECT_EQ(res->body, "");
    }
}

// A Range header never makes an answer larger than what it answers: several ranges get the
// whole resource on every path (never one copy per range), one range of the page's assets is
// cut as a file's would be, and no range form breaks a request.
TEST_F(Loopback, AnswersRangesWithoutGrowingTheAnswer) {
    { std::ofstream(data_dir_ / "storage" / "f.txt", std::ios::binary) << "0123456789"; }
    std::string many = "bytes=0-";
    for (int i = 0; i < 500; ++i) many += ",0-";
    client_->set_url_encode(false);
    const std::string file = "/__asset" + data_dir_.string() + "/storage/f.txt?token=" + server_->token();
    struct Route {
        std::string method, path;
        bool token;
        int status;
        std::string body;
    };
    const Route routes[] = {
        {"GET", "/a.js", false, 200, "console.log(1)"},
        {"GET", "/exam/1", false, 200, kIndex},
        {"HEAD", "/a.js", false, 200, ""},
        {"GET", file, false, 200, "0123456789"},
        {"POST", "/__bridge/invoke/echo", true, 200, R"({"a":1})"},
        {"POST", "/__bridge/invoke/fails", true, 200, R"("invalid args `examId` for command `fails`: \"quoted\"")"},
        {"POST", "/__bridge/invoke/echo", false, 401, R"("missing or invalid bridge token")"},
        {"POST", "/__bridge/bytes/r1/0", true, 204, ""},
        {"POST", "/__bridge/close-request", true, 204, ""},
        {"GET", "/__bridge/events", false, 401, R"("missing or invalid bridge token")"},
    };
    for (const std::string& range : {many, std::string("bytes=0-0,0-0"), std::string("bytes=0-5, 3-8, -2")}) {
        for (const auto& route : routes) {
            SCOPED_TRACE(route.method + " " + route.path + " " + range.substr(0, 20));
            httplib::Headers h{{"Range", range}, {"X-Bridge-Total", "3"}};
            if (route.token) h.emplace("X-Bridge-Token", server_->token());
            httplib::Result res = route.method == "GET"    ? client_->Get(route.path.c_str(), h)
                                  : route.method == "HEAD" ? client_->Head(route.path.c_str(), h)
                                                           : client_->Post(route.path.c_str(), h,
                                                                           route.path.ends_with("/0") ? "abc" : R"({"a":1})",
                                                                           "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, route.status);
            EXPECT_EQ(res->body, route.body);
            EXPECT_FALSE(res->get_header_value("Content-Type").starts_with("multipart/")) << res->get_header_value("Content-Type");
            EXPECT_FALSE(res->has_header("Content-Range"));
        }
    }
    {
        // The event stream opens as without a range.
        httplib::Client c("127.0.0.1", port_);
        std::string head;
        c.Get(("/__bridge/events?token=" + server_->token()).c_str(), httplib::Headers{{"Range", many}},
              [&](const char* data, std::size_t n) {
                  head.append(data, n);
                  return false;
              });
        EXPECT_EQ(head, ": open\n\n");
    }

    // One range of the page's script, in the forms a client may send; the library refuses the
    // forms it cannot parse before any route (416), which breaks nothing either.
    struct Row {
        std::string range, accept;
        int status;
        std::string body, content_range;
    };
    const Row rows[] = {
        {"bytes=2-5", "", 206, "nsol", "bytes 2-5/14"},
        {"bytes=-3", "", 206, "(1)", "bytes 11-13/14"},
        {"bytes=8-100", "", 206, "log(1)", "bytes 8-13/14"},
        {"bytes=0-", "", 206, "console.log(1)", "bytes 0-13/14"},
        {"bytes=14-", "", 416, "", "bytes */14"},
        {"bytes=-0", "", 416, "", "bytes */14"},
        {"bytes=0-3", "br", 206, kScriptZ.substr(0, 4), "bytes 0-3/" + std::to_string(kScriptZ.size())},
        {"bytes=0-99999999999999999999", "", 416, "", ""},
        {"bytes=5-3", "", 416, "", ""},
        {"items=0-5", "", 416, "", ""},
    };
    client_->set_decompress(false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.range + " " + row.accept);
        httplib::Headers h{{"Range", row.range}};
        if (!row.accept.empty()) h.emplace("Accept-Encoding", row.accept);
        auto res = client_->Get("/a.js", h);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status);
        EXPECT_EQ(res->body, row.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), row.content_range);
    }
}

// The command is the rest of the path decoded once, whichever of its characters were escaped;
// a path that does not decode names no command.
TEST_F(Loopback, ReadsTheCommandFromTheDecodedPath) {
    client_->set_url_encode(false);
    struct Row {
        std::string path;
        int status;
        std::string body;
    };
    const Row rows[] = {
        {"/__bridge/%69nvoke/echo", 200, R"({"a":1})"},
        {"/%5F%5Fbridge%2Finvoke%2Fecho", 200, R"({"a":1})"},
        {"/__bridge/invoke/%65cho", 200, R"({"a":1})"},
        {"/__bridge/invoke/a%2Fb", 200, R"("Command a/b not found")"},
        {"/__bridge/invoke/%zz", 404, R"("not found")"},
        {"/__bridge/%69nvoke/a%00b", 404, R"("not found")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto res = client_->Post(row.path.c_str(), token_header(), R"({"a":1})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status);
        EXPECT_EQ(res->body, row.body);
    }
    // The same for the data directory's files.
    { std::ofstream(data_dir_ / "storage" / "f.txt", std::ios::binary) << "0123456789"; }
    auto file = client_->Get(("/%5F_asset" + data_dir_.string() + "/storage/f.txt?token=" + server_->token()).c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "0123456789");
}

TEST_F(Loopback, CallsRunOneAtATime) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([this] {
            httplib::Client c("127.0.0.1", port_);
            for (int j = 0; j < 3; ++j) {
                auto res = c.Post("/__bridge/invoke/slow", token_header(), "{}", "application/json");
                EXPECT_TRUE(res && res->status == 200);
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(max_in_flight_.load(), 1);
}

TEST_F(Loopback, ExitAppAnswersAndThenEndsServing) {
    // An open event stream must not keep the server alive.
    std::thread listener([this] {
        httplib::Client c("127.0.0.1", port_);
        c.Get(("/__bridge/events?token=" + server_->token()).c_str(), [](const char*, std::size_t) { return true; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto res = invoke("exit_app", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "null");
    serving_.join();  // returns only because exit_app stopped the server
    EXPECT_TRUE(server_->exit_requested());
    listener.join();
}

}  // namespace
}  // namespace tavrin::platform
