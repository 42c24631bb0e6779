#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#include <thread>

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

// A large byte argument uploaded in parts (in any order) and named in the call: the command
// sees the whole of it once; an upload that is not whole, or is named again, is a bad request.
TEST_F(Loopback, TakesByteArgumentsUploadedInParts) {
    std::string zip(1000, '\0');
    for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<char>(i % 253);
    auto part = [&](const std::string& id, std::size_t at, std::size_t len, std::size_t total) {
        httplib::Headers h = token_header();
        h.emplace("X-Bridge-Total", std::to_string(total));
        return client_->Post(("/__bridge/bytes/" + id + "/" + std::to_string(at)).c_str(), h, zip.substr(at, len),
                             "application/octet-stream");
    };
    auto call = [&](const std::string& staged) {
        httplib::Headers h = token_header();
        h.emplace("X-Bridge-Staged", staged);
        return client_->Post("/__bridge/invoke/bytes", h, R"({"password":"x"})", "application/json");
    };
    ASSERT_EQ(part("up1", 600, 400, 1000)->status, 204);
    EXPECT_EQ(call("zipBytes=up1")->body, R"("byte argument zipBytes was not uploaded whole")");
    ASSERT_EQ(part("up1", 0, 600, 1000)->status, 204);
    auto whole = call("zipBytes=up1");
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, R"({"password":"x"};zipBytes:1000:0-)" + std::to_string(999 % 253));
    // Taken by the call: it cannot be named again.
    EXPECT_EQ(call("zipBytes=up1")->status, 400);

    httplib::Headers total_1000 = token_header();
    total_1000.emplace("X-Bridge-Total", "1000");
    EXPECT_EQ(client_->Post("/__bridge/bytes/up2/900", total_1000, std::string(200, 'x'), "application/octet-stream")->status,
              400);  // past the end
    EXPECT_EQ(part("up3", 0, 10, 10)->status, 204);
    EXPECT_EQ(part("up3", 0, 10, 20)->status, 400);       // another length for the same upload
    httplib::Headers no_token{{"X-Bridge-Total", "10"}};
    EXPECT_EQ(client_->Post("/__bridge/bytes/up4/0", no_token, "0123456789", "application/octet-stream")->status, 401);
    EXPECT_EQ(call("zipBytes")->status, 400);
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
