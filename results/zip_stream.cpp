#include "results/zip_stream.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrin::results {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;     // 2.0: Deflate
constexpr std::uint16_t kVersionMadeBy = 0x033f; // UNIX, 6.3
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kDosTime = 0;            // 00:00:00
constexpr std::uint16_t kDosDate = 0x21;         // 1980-01-01: (0 << 9) | (1 << 5) | 1
constexpr std::uint32_t kExternalAttributes = 0100666u << 16;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kOutputStep = std::size_t{1} << 16;
using Clock = std::chrono::steady_clock;

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::unexpected<std::string> too_large() {
    return std::unexpected(std::string("the archive is too large for a ZIP file without ZIP64"));
}

// One Deflate stream as this container writes it, reset for each part it deflates.
struct Deflater {
    z_stream s{};
    bool ready = false;
    Deflater() { ready = deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&s);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// Runs deflate with `flush` until it has taken all its input and, for a flush, written all
// of it out.
bool run_deflate(z_stream& s, std::string& out, int flush) {
    while (true) {
        const std::size_t used = out.size();
        // Grown without being zeroed first: deflate writes every byte it reports. (libstdc++ 12
        // may pass its new capacity as the size, so the size wanted is answered, not `n`.)
        out.resize_and_overwrite(used + kOutputStep, [&](char*, std::size_t) { return used + kOutputStep; });
        s.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        s.avail_out = static_cast<uInt>(kOutputStep);
        const int ret = deflate(&s, flush);
        out.resize(used + kOutputStep - s.avail_out);
        if (ret == Z_STREAM_ERROR) return false;
        if (flush == Z_FINISH) {
            if (ret == Z_STREAM_END) return true;
        } else if (s.avail_in == 0 && s.avail_out != 0) {
            return true;
        }
    }
}

}  // namespace

struct ZipStream::Part {
    std::string window;  // the text before the part, up to 32 KiB
    std::string text;
    bool last = false;
    // Written by whichever thread deflates the part; read once `done` is seen.
    std::string output;
    std::uint32_t crc = 0;
    bool ok = false;
    bool done = false;
};

namespace {

bool deflate_part(Deflater& z, ZipStream::Part& p);

}  // namespace

struct ZipStream::Pool {
    explicit Pool(unsigned wanted) : wanted(wanted) {}
    ~Pool() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (auto& t : threads) t.join();
    }

    // Starts the workers once; answers whether any is running.
    bool start() {
        if (!started) {
            started = true;
            try {
                for (unsigned i = 0; i < wanted; ++i) threads.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // As many as could be started; none, and parts are deflated in line.
            }
        }
        return !threads.empty();
    }

    void run() {
        Deflater z;
        std::unique_lock lock(mutex);
        while (true) {
            work.wait(lock, [&] { return stopping || !waiting.empty(); });
            if (stopping) return;
            Part* p = waiting.front();
            waiting.pop_front();
            lock.unlock();
            const auto t = Clock::now();
            bool ok = false;
            try {
                ok = deflate_part(z, *p);
            } catch (const std::exception&) {
                // Out of memory for the part's output: the part fails, not the program.
            }
            const auto spent = Clock::now() - t;
            lock.lock();
            p->ok = ok;
            p->done = true;
            busy += spent;
            finished.notify_all();
        }
    }

    const unsigned wanted;
    bool started = false;
    bool stopping = false;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<Part*> waiting;                   // handed over, not yet taken by a worker
    std::deque<std::unique_ptr<Part>> in_order;  // handed over, not yet written; the caller's own
    std::vector<std::unique_ptr<Part>> spare;    // parts written, for reuse
    std::chrono::nanoseconds busy{};
    Deflater in_line;
};

namespace {

bool deflate_part(Deflater& z, ZipStream::Part& p) {
    if (!z.ready || deflateReset(&z.s) != Z_OK) return false;
    if (!p.window.empty() &&
        deflateSetDictionary(&z.s, reinterpret_cast<const Bytef*>(p.window.data()),
                             static_cast<uInt>(p.window.size())) != Z_OK)
        return false;
    p.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(p.text.data()), p.text.size()));
    p.output.clear();
    p.output.reserve(p.text.size() / 2 + 64);
    z.s.next_in = reinterpret_cast<Bytef*>(p.text.data());
    z.s.avail_in = static_cast<uInt>(p.text.size());
    // The last part ends the stream; the others end on a byte boundary with the stream open.
    return run_deflate(z.s, p.output, p.last ? Z_FINISH : Z_SYNC_FLUSH);
}

}  // namespace

unsigned ZipStream::default_workers() {
    // One worker for each processor this process may run on, four at most. The caller's
    // thread and the one feeding it wait on the workers much of the time, so on two
    // processors two workers still finish sooner than one.
    unsigned cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    return std::clamp(cpus, 1u, 4u);
}

ZipStream::ZipStream(unsigned workers) : pool_(std::make_unique<Pool>(workers)) {}

ZipStream::~ZipStream() = default;

std::chrono::nanoseconds ZipStream::deflate_time() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->busy;
}

std::expected<void, std::string> ZipStream::begin_entry(std::string_view name) {
    if (!pool_->in_line.ready) return std::unexpected(std::string("the compressor could not be set up"));
    if (failed_) return std::unexpected(std::string("the compressor failed"));
    if (in_entry_) return std::unexpected(std::string("an entry is still open"));
    if (entries_.size() >= 0xffff || name.size() > 0xffff) return too_large();
    Entry e;
    e.name = std::string(name);
    e.offset = out_.size();
    if (e.offset > kMax32) return too_large();
    // The CRC and both sizes are filled in when the entry ends.
    put32(out_, kLocalHeader);
    put16(out_, kVersionNeeded);
    put16(out_, 0);
    put16(out_, kMethodDeflate);
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, 0);
    put32(out_, 0);
    put32(out_, 0);
    put16(out_, static_cast<std::uint16_t>(name.size()));
    put16(out_, 0);
    out_.append(name);
    e.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    entries_.push_back(std::move(e));
    text_.clear();
    window_.clear();
    in_entry_ = true;
    return {};
}

std::expected<void, std::string> ZipStream::add(std::string_view bytes) {
    if (!in_entry_) return std::unexpected(std::string("no entry is open"));
    if (failed_) return std::unexpected(std::string("the compressor failed"));
    entries_.back().size += bytes.size();
    while (!bytes.empty()) {
        // A full part is cut only when more text follows, so an entry of one part is deflated
        // as one plain stream.
        if (text_.size() == kPartSize)
            if (auto r = cut_part(false); !r) return r;
        const std::size_t take = std::min(bytes.size(), kPartSize - text_.size());
        // A large entry's part gets its whole room at once; a small entry only what it needs.
        if (text_.size() + take > text_.capacity() && text_.size() + take > kPartSize / 4) text_.reserve(kPartSize);
        text_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
    return {};
}

std::expected<void, std::string> ZipStream::cut_part(bool last) {
    Pool& pool = *pool_;
    // Parts written are used again, buffers and all: fresh memory costs a page fault a page.
    std::unique_ptr<Part> part;
    if (pool.spare.empty()) {
        part = std::make_unique<Part>();
    } else {
        part = std::move(pool.spare.back());
        pool.spare.pop_back();
    }
    part->window.swap(window_);
    part->text.swap(text_);
    part->last = last;
    part->done = part->ok = false;
    text_.clear();
    const std::size_t keep = std::min<std::size_t>(part->text.size(), std::size_t{1} << MAX_WBITS);
    window_.assign(part->text, part->text.size() - keep, keep);

    // A one-part entry never starts the workers.
    const bool workers = (!last || !pool.in_order.empty()) && pool.start();
    if (!workers) {
        const auto t = Clock::now();
        part->ok = deflate_part(pool.in_line, *part);
        {
            std::lock_guard lock(pool.mutex);
            pool.busy += Clock::now() - t;
        }
        auto r = append_part(*part);
        pool.spare.push_back(std::move(part));
        return r;
    }
    // At most a few parts are in hand at once: the caller waits for the oldest to be written.
    if (pool.in_order.size() >= pool.threads.size() + 2)
        if (auto r = collect(false); !r) return r;
    {
        std::lock_guard lock(pool.mutex);
        pool.waiting.push_back(part.get());
    }
    pool.in_order.push_back(std::move(part));
    pool.work.notify_one();
    return {};
}

// Writes the parts at the front that are done, waiting for at least the first one; with
// `wait_all`, for every part handed over.
std::expected<void, std::string> ZipStream::collect(bool wait_all) {
    Pool& pool = *pool_;
    bool waited = false;
    while (!pool.in_order.empty()) {
        Part& front = *pool.in_order.front();
        {
            std::unique_lock lock(pool.mutex);
            if (!front.done && waited && !wait_all) return {};
            pool.finished.wait(lock, [&] { return front.done; });
        }
        waited = true;
        auto r = append_part(front);
        pool.spare.push_back(std::move(pool.in_order.front()));
        pool.in_order.pop_front();
        if (!r) return r;
    }
    return {};
}

std::expected<void, std::string> ZipStream::append_part(Part& part) {
    if (!part.ok) {
        failed_ = true;
        return std::unexpected(std::string("the compressor failed"));
    }
    Entry& e = entries_.back();
    e.crc = static_cast<std::uint32_t>(crc32_combine(e.crc, part.crc, static_cast<z_off_t>(part.text.size())));
    out_.append(part.output);
    return {};
}

std::expected<void, std::string> ZipStream::end_entry() {
    if (!in_entry_) return std::unexpected(std::string("no entry is open"));
    if (failed_) return std::unexpected(std::string("the compressor failed"));
    if (auto r = cut_part(true); !r) return r;
    if (auto r = collect(true); !r) return r;
    in_entry_ = false;
    Entry& e = entries_.back();
    const std::size_t data_at = static_cast<std::size_t>(e.offset) + kLocalHeaderSize + e.name.size();
    e.compressed = out_.size() - data_at;
    if (e.size > kMax32 || e.compressed > kMax32) return too_large();
    set32(out_, static_cast<std::size_t>(e.offset) + 14, e.crc);
    set32(out_, static_cast<std::size_t>(e.offset) + 18, static_cast<std::uint32_t>(e.compressed));
    set32(out_, static_cast<std::size_t>(e.offset) + 22, static_cast<std::uint32_t>(e.size));
    return {};
}

std::expected<std::string, std::string> ZipStream::finish() {
    if (in_entry_) return std::unexpected(std::string("an entry is still open"));
    const std::uint64_t directory_at = out_.size();
    for (const Entry& e : entries_) {
        put32(out_, kCentralHeader);
        put16(out_, kVersionMadeBy);
        put16(out_, kVersionNeeded);
        put16(out_, 0);
        put16(out_, kMethodDeflate);
        put16(out_, kDosTime);
        put16(out_, kDosDate);
        put32(out_, e.crc);
        put32(out_, static_cast<std::uint32_t>(e.compressed));
        put32(out_, static_cast<std::uint32_t>(e.size));
        put16(out_, static_cast<std::uint16_t>(e.name.size()));
        put16(out_, 0);  // extra field
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, kExternalAttributes);
        put32(out_, static_cast<std::uint32_t>(e.offset));
        out_.append(e.name);
    }
    const std::uint64_t directory_size = out_.size() - directory_at;
    if (directory_at > kMax32 || directory_size > kMax32) return too_large();
    put32(out_, kEndRecord);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put32(out_, static_cast<std::uint32_t>(directory_size));
    put32(out_, static_cast<std::uint32_t>(directory_at));
    put16(out_, 0);  // comment
    entries_.clear();
    return std::move(out_);
}

}  // namespace tavrin::results
