#include "results/archive_format.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "attempts/attempt_uuid.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "results/pretty_json.h"
#include "results/zip_stream.h"

namespace tavrin::results {
namespace {

using json::Object;
using json::Value;

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value opt(const std::optional<std::int64_t>& i) { return i ? Value(*i) : Value(nullptr); }

Object manifest_object(const ArchiveInputs& in, const ArchiveCounts& counts) {
    Object m;
    m["attempts_count"] = counts.attempts;
    m["created_at"] = in.exported_at;
    m["deployment_uuid"] = opt(in.deployment.deployment_uuid);
    m["deployment_version"] = opt(in.deployment.deployment_version);
    m["exported_at"] = in.exported_at;
    m["format"] = std::string(kArchiveFormat);
    m["format_version"] = kArchiveFormatVersion;
    m["result_package_uuid"] = in.result_package_uuid;
    m["school_id"] = in.school.id;
    m["school_name"] = in.school.name;
    m["school_username"] = in.school.username;
    m["terminal_label"] = in.terminal.terminal_label;
    m["terminal_location"] = opt(in.terminal.terminal_location);
    m["terminal_uuid"] = in.terminal.terminal_uuid;
    m["unique_exams_count"] = counts.exams;
    m["unique_students_count"] = counts.students;
    return m;
}

// Writes `name: ` on a new line of the record at `depth`, after a comma unless it is the first.
class MemberWriter {
public:
    MemberWriter(std::string& out, int depth) : out_(out), depth_(depth) {}
    std::string& key(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
        json::write_string(out_, name);
        out_ += ": ";
        return out_;
    }
    void text(std::string_view name, std::string_view v) { json::write_string(key(name), v); }
    void opt_text(std::string_view name, const std::optional<std::string>& v) {
        if (v) text(name, *v);
        else key(name) += "null";
    }
    void integer(std::string_view name, std::int64_t v) { json::write_int(key(name), v); }
    void opt_integer(std::string_view name, const std::optional<std::int64_t>& v) {
        if (v) integer(name, *v);
        else key(name) += "null";
    }
    void boolean(std::string_view name, bool v) { key(name) += v ? "true" : "false"; }

private:
    std::string& out_;
    int depth_;
    bool first_ = true;
};

void close_object(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out.push_back('}');
}

// One record in the pretty form, its object opening on a line at `depth`: the members in key
// order, as write_pretty writes the same object (the golden test holds it to that). The
// answers are written once and the text used for both "answers" and "responses".
void write_record(std::string& out, std::string& answers_text, const ArchiveAttempt& item,
                  const ArchiveInputs& in, int depth) {
    const auto& a = item.attempt;
    const std::string_view component = a.component_type ? std::string_view(*a.component_type) : "mcq";
    answers_text.clear();
    write_pretty(answers_text, a.answers, depth + 1);

    out.push_back('{');
    MemberWriter m(out, depth + 1);
    m.key("answers") += answers_text;
    m.integer("assessment_id", a.exam_id);
    m.integer("attempt_number", a.attempt_number.value_or(1));
    if (a.attempt_uuid) m.text("attempt_uuid", *a.attempt_uuid);
    else m.text("attempt_uuid", archive_attempt_uuid(in.terminal, a));
    m.key("behavior").push_back('{');
    {
        MemberWriter b(out, depth + 2);
        b.opt_text("admin_notes", a.admin_notes);
        b.boolean("attempted_close", a.attempted_close);
        b.boolean("attempted_navigation", a.attempted_navigation);
        b.opt_text("cheat_status", a.cheat_status);
        b.integer("inactive_time", a.inactive_time);
        b.integer("tab_switch_count", a.tab_switch_count);
    }
    close_object(out, depth + 1);
    m.opt_text("completed_at", a.completed_at);
    m.text("component_type", component);
    // The two deployment members fall back to the current deployment each on its own.
    m.opt_text("deployment_uuid", a.deployment_uuid ? a.deployment_uuid : in.deployment.deployment_uuid);
    m.opt_integer("deployment_version", a.deployment_version ? a.deployment_version : in.deployment.deployment_version);
    m.integer("exam_id", a.exam_id);
    m.text("origin_source", kOriginSource);
    m.key("responses") += answers_text;
    m.opt_text("roll_number", item.roll_number);
    m.text("started_at", a.started_at);
    m.integer("student_id", a.student_id);
    m.opt_text("student_name", item.student_name);
    m.text("terminal_uuid", a.terminal_uuid ? std::string_view(*a.terminal_uuid) : std::string_view(in.terminal.terminal_uuid));
    m.text("type", component);
    close_object(out, depth);
}

using Clock = std::chrono::steady_clock;

// The pieces in which the payload goes on: large enough that the digests and the compressor
// work in long runs, small enough to stay in the processor's caches.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// What the payload is written around: the manifest, and the payload's members after
// "attempts" in key order.
struct Frame {
    Object manifest;
    Object rest;
};

Frame frame_of(const ArchiveInputs& in) {
    Frame f;
    f.manifest = manifest_object(in, count_attempts(in.attempts));
    Object deployment;
    deployment["deployment_uuid"] = opt(in.deployment.deployment_uuid);
    deployment["deployment_version"] = opt(in.deployment.deployment_version);
    Object school;
    school["id"] = in.school.id;
    school["name"] = in.school.name;
    school["username"] = in.school.username;
    Object terminal;
    terminal["terminal_label"] = in.terminal.terminal_label;
    terminal["terminal_location"] = opt(in.terminal.terminal_location);
    terminal["terminal_uuid"] = in.terminal.terminal_uuid;
    f.rest["deployment"] = std::move(deployment);
    f.rest["exported_at"] = in.exported_at;
    f.rest["manifest"] = f.manifest;
    f.rest["school"] = std::move(school);
    f.rest["terminal"] = std::move(terminal);
    return f;
}

// Takes the next piece of the payload. It may keep the text by swapping the string with one
// of its own; the writer goes on with whatever the string then holds, cleared.
using Emit = std::function<std::expected<void, std::string>(std::string& piece)>;

// Writes the payload text and hands it on piece by piece. "attempts" is the first member in
// key order, and each attempt's answers are parsed only for its own record and dropped once it
// is written, so a large export never holds every attempt's parsed answers at once. The form
// is the one write_pretty gives the whole object.
std::expected<void, std::string> write_payload(ArchiveInputs& in, const Object& rest, ExportStepTimes& times,
                                               const Emit& emit) {
    std::string piece;
    piece.reserve(kPiece * 2);
    std::string answers;
    auto started = Clock::now();
    auto hand_on = [&]() -> std::expected<void, std::string> {
        times.build += Clock::now() - started;
        auto r = emit(piece);
        piece.clear();
        if (piece.capacity() < kPiece * 2) piece.reserve(kPiece * 2);
        started = Clock::now();
        return r;
    };
    piece += "{\n  \"attempts\": ";
    if (in.attempts.empty()) {
        piece += "[]";
    } else {
        piece += "[";
        bool first = true;
        for (auto& item : in.attempts) {
            if (item.answers_text) {
                item.attempt.answers = answers_value(std::move(*item.answers_text));
                item.answers_text.reset();
            }
            piece += first ? "\n    " : ",\n    ";
            first = false;
            write_record(piece, answers, item, in, 2);
            item = ArchiveAttempt{};
            if (piece.size() >= kPiece)
                if (auto r = hand_on(); !r) return r;
        }
        piece += "\n  ]";
    }
    in.attempts.clear();
    in.attempts.shrink_to_fit();
    for (const auto& [key, member] : rest) {
        piece += ",\n  ";
        json::write_string(piece, key);
        piece += ": ";
        write_pretty(piece, member, 1);
    }
    piece += "\n}";
    return hand_on();
}

// The envelope around the Base64 text, written by hand so that the largest text of an export
// goes straight into it: the members "manifest", "payload_base64", "signature" are in key
// order, and Base64 and hex digits need no escaping.
void envelope_head(std::string& out, const Object& manifest) {
    out += "{\n  \"manifest\": ";
    write_pretty(out, Value(manifest), 1);
    out += ",\n  \"payload_base64\": \"";
}

void envelope_tail(std::string& out, std::string_view signature) {
    out += "\",\n  \"signature\": \"";
    out += signature;
    out += "\"\n}";
}

// Base64 of a text that arrives in pieces: whole groups of three bytes are encoded as they
// come; the last one or two wait for the next piece, or the end.
class Base64Stream {
public:
    void encode(std::string& out, std::string_view piece) {
        if (held_ > 0) {
            while (held_ < 3 && !piece.empty()) {
                carry_[held_++] = piece.front();
                piece.remove_prefix(1);
            }
            if (held_ < 3) return;
            crypto::append_base64(out, std::string_view(carry_, 3));
            held_ = 0;
        }
        const std::size_t whole = piece.size() / 3 * 3;
        crypto::append_base64(out, piece.substr(0, whole));
        for (char c : piece.substr(whole)) carry_[held_++] = c;
    }
    void finish(std::string& out) {
        crypto::append_base64(out, std::string_view(carry_, held_));
        held_ = 0;
    }

private:
    char carry_[3] = {};
    std::size_t held_ = 0;
};

struct EntryTexts {
    std::string_view name;
    const char* entry_error;
    const char* bytes_error;
};
constexpr EntryTexts kManifestTexts{kManifestEntry, "Failed to write manifest.json to zip: ",
                                    "Failed to write manifest bytes: "};
constexpr EntryTexts kDataTexts{kDataEntry, "Failed to write data.json to zip: ", "Failed to write data bytes: "};
constexpr EntryTexts kChecksumTexts{kChecksumEntry, "Failed to write checksum.sha256: ",
                                    "Failed to write checksum bytes: "};

// The container with the steps the fault seam knows and the error texts of each entry.
class ArchiveZip {
public:
    explicit ArchiveZip(const StepFault& fault) : fault_(fault) {}

    std::expected<void, std::string> begin(const EntryTexts& e) {
        if (auto f = ask("entry:" + std::string(e.name))) return std::unexpected(e.entry_error + *f);
        if (auto r = zip_.begin_entry(e.name); !r) return std::unexpected(e.entry_error + r.error());
        if (auto f = ask("bytes:" + std::string(e.name))) return std::unexpected(e.bytes_error + *f);
        current_ = &e;
        return {};
    }
    std::expected<void, std::string> add(std::string_view bytes) {
        if (auto r = zip_.add(bytes); !r) return std::unexpected(current_->bytes_error + r.error());
        return {};
    }
    void reserve(std::size_t bytes) { zip_.reserve(bytes); }
    std::expected<void, std::string> end() {
        if (auto r = zip_.end_entry(); !r) return std::unexpected(current_->bytes_error + r.error());
        return {};
    }
    std::expected<void, std::string> whole(const EntryTexts& e, std::string_view text) {
        if (auto r = begin(e); !r) return r;
        if (auto r = add(text); !r) return r;
        return end();
    }
    std::chrono::nanoseconds deflate_time() const { return zip_.deflate_time(); }
    std::expected<std::string, std::string> finish() {
        if (auto f = ask("finish")) return std::unexpected("Failed to finalize zip file: " + *f);
        auto bytes = zip_.finish();
        if (!bytes) return std::unexpected("Failed to finalize zip file: " + bytes.error());
        return bytes;
    }

private:
    std::optional<std::string> ask(const std::string& step) const { return fault_ ? fault_(step) : std::nullopt; }

    const StepFault& fault_;
    ZipStream zip_;
    const EntryTexts* current_ = nullptr;
};

// Runs one step over the pieces of the data entry's payload on a second thread, in the order they are
// handed over, while this thread writes the next ones: the digests, Base64 and the handing to
// the compressor then cost the export no time of its own. Pieces go over through a short
// queue and their buffers come back for reuse. Without a second thread (none could be
// started) each piece goes through the step here, as it is handed over. Nothing else is
// shared: what the step touches is touched by the second thread only between the first
// piece and close().
class PieceLane {
public:
    using Step = std::function<std::expected<void, std::string>(std::string_view piece)>;

    explicit PieceLane(Step step) : step_(std::move(step)) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: each piece goes through the step in line below.
        }
    }
    ~PieceLane() { (void)close(); }
    PieceLane(const PieceLane&) = delete;
    PieceLane& operator=(const PieceLane&) = delete;

    // Hands the piece over and leaves a cleared buffer in its place; answers the step's
    // failure as soon as there is one.
    std::expected<void, std::string> hand_over(std::string& piece) {
        if (!thread_.joinable()) {
            auto r = step_(piece);
            piece.clear();
            return r;
        }
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kDepth || failure_; });
        if (failure_) return std::unexpected(*failure_);
        queue_.push_back(std::move(piece));
        piece.clear();
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
            piece.clear();
        }
        work_.notify_one();
        return {};
    }

    // Waits until every piece handed over has gone through the step; answers the first failure.
    std::expected<void, std::string> close() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                closing_ = true;
            }
            work_.notify_one();
            thread_.join();
        }
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    static constexpr std::size_t kDepth = 4;

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            const bool failed = failure_.has_value();
            lock.unlock();
            std::expected<void, std::string> r;
            if (!failed) {
                try {
                    r = step_(piece);
                } catch (const std::exception& e) {
                    // Out of memory on this thread: the export fails, not the program.
                    r = std::unexpected(kDataTexts.bytes_error + std::string(e.what()));
                }
            }
            lock.lock();
            if (!r && !failure_) failure_ = r.error();
            spare_.push_back(std::move(piece));
            room_.notify_one();
        }
    }

    Step step_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_, room_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    std::optional<std::string> failure_;
    bool closing_ = false;
};

}  // namespace

ArchiveCounts count_attempts(const std::vector<ArchiveAttempt>& attempts) {
    std::set<std::int64_t> students, exams;
    for (const auto& item : attempts) {
        students.insert(item.attempt.student_id);
        exams.insert(item.attempt.exam_id);
    }
    return {static_cast<std::int64_t>(attempts.size()), static_cast<std::int64_t>(students.size()),
            static_cast<std::int64_t>(exams.size())};
}

json::Value answers_value(std::string text) {
    auto parsed = json::parse(text);
    return parsed ? std::move(*parsed) : Value(std::move(text));
}

std::string archive_attempt_uuid(const ArchiveTerminal& terminal, const records::LocalAttempt& a) {
    return attempts::export_attempt_uuid(attempts::terminal_prefix(terminal.terminal_uuid),
                                         a.student_id, a.exam_id);
}

std::expected<ArchiveTexts, std::string> build_archive_texts(ArchiveInputs&& in,
                                                             std::string_view signing_key) {
    Frame frame = frame_of(in);
    ArchiveTexts out;
    ExportStepTimes times;
    auto written = write_payload(in, frame.rest, times, [&](std::string& piece) -> std::expected<void, std::string> {
        out.payload += piece;
        return {};
    });
    if (!written) return std::unexpected(written.error());

    auto checksum = crypto::sha256_hex(out.payload);
    if (!checksum) return std::unexpected("Failed to digest payload: " + checksum.error());
    out.checksum = std::move(*checksum);
    out.manifest = to_pretty(Value(frame.manifest));
    out.data.reserve(out.payload.size() / 3 * 4 + 8 + out.manifest.size() * 2 + 256);
    envelope_head(out.data, frame.manifest);
    const std::size_t b64_at = out.data.size();
    crypto::append_base64(out.data, out.payload);
    auto signature = crypto::hmac_sha256_hex(signing_key, std::string_view(out.data).substr(b64_at));
    if (!signature) return std::unexpected("HMAC init fail: " + signature.error());
    envelope_tail(out.data, *signature);
    return out;
}

std::expected<std::string, std::string> zip_archive(const ArchiveTexts& texts, const StepFault& fault) {
    ArchiveZip zip(fault);
    for (const auto& [entry, text] : {std::pair{&kManifestTexts, &texts.manifest}, std::pair{&kDataTexts, &texts.data},
                                      std::pair{&kChecksumTexts, &texts.checksum}})
        if (auto r = zip.whole(*entry, *text); !r) return std::unexpected(r.error());
    return zip.finish();
}

std::expected<std::string, std::string> write_archive(ArchiveInputs&& in, std::string_view signing_key,
                                                      const StepFault& fault, ExportStepTimes* times_out) {
    ExportStepTimes times;
    Frame frame = frame_of(in);
    ArchiveZip zip(fault);
    // Handing text to the container is counted as compression; the deflating itself, on the
    // workers, is added at the end.
    auto compress = [&](auto&& step) {
        auto t = Clock::now();
        auto r = step();
        times.compress += Clock::now() - t;
        return r;
    };

    // Room for the archive as large as its entries would be uncompressed (the answers go in
    // twice, in a form about half again as long, and in Base64): only what is written of it is
    // ever touched, and it is never copied as it grows.
    std::size_t estimate = 4096;
    for (const auto& item : in.attempts) estimate += (item.answers_text ? item.answers_text->size() * 3 : 0) + 1024;
    zip.reserve(estimate / 3 * 4);

    const std::string manifest = to_pretty(Value(frame.manifest));
    if (auto r = compress([&] { return zip.whole(kManifestTexts, manifest); }); !r) return std::unexpected(r.error());
    if (auto r = zip.begin(kDataTexts); !r) return std::unexpected(r.error());
    std::string text;
    envelope_head(text, frame.manifest);
    if (auto r = compress([&] { return zip.add(text); }); !r) return std::unexpected(r.error());

    // Each piece of the payload passes once through the checksum, Base64, the signature over
    // the Base64 text and the container, whose workers deflate it; neither the payload nor its
    // Base64 text is held whole. All but the writing of the payload runs on a second thread.
    crypto::Sha256 checksum;
    crypto::HmacSha256 signature(signing_key);
    Base64Stream base64;
    std::string encoded;
    ExportStepTimes lane_times;  // the second thread's own until the lane is closed
    auto sign_and_add = [&]() -> std::expected<void, std::string> {
        auto t0 = Clock::now();
        signature.update(encoded);
        auto t1 = Clock::now();
        auto r = zip.add(encoded);
        lane_times.sign += t1 - t0;
        lane_times.compress += Clock::now() - t1;
        encoded.clear();
        return r;
    };
    PieceLane lane([&](std::string_view piece) -> std::expected<void, std::string> {
        auto t0 = Clock::now();
        if (encoded.capacity() < piece.size() / 3 * 4 + 8) encoded.reserve(piece.size() / 3 * 4 + 8);
        base64.encode(encoded, piece);
        lane_times.encode += Clock::now() - t0;
        return sign_and_add();
    });
    // The checksum is made here, which leaves the two threads about even.
    auto written = write_payload(in, frame.rest, times, [&](std::string& piece) {
        auto t0 = Clock::now();
        checksum.update(piece);
        times.sign += Clock::now() - t0;
        return lane.hand_over(piece);
    });
    auto handed = lane.close();
    if (!written) return std::unexpected(written.error());
    if (!handed) return std::unexpected(handed.error());
    base64.finish(encoded);
    if (auto r = sign_and_add(); !r) return std::unexpected(r.error());
    times.encode += lane_times.encode;
    times.sign += lane_times.sign;
    times.compress += lane_times.compress;

    auto digest = checksum.finish_hex();
    if (!digest) return std::unexpected("Failed to digest payload: " + digest.error());
    auto signed_hex = signature.finish_hex();
    if (!signed_hex) return std::unexpected("HMAC init fail: " + signed_hex.error());
    text.clear();
    envelope_tail(text, *signed_hex);
    auto bytes = compress([&]() -> std::expected<std::string, std::string> {
        if (auto r = zip.add(text); !r) return std::unexpected(r.error());
        if (auto r = zip.end(); !r) return std::unexpected(r.error());
        if (auto r = zip.whole(kChecksumTexts, *digest); !r) return std::unexpected(r.error());
        return zip.finish();
    });
    if (times_out) {
        times_out->build += times.build;
        times_out->encode += times.encode;
        times_out->sign += times.sign;
        times_out->compress += times.compress + zip.deflate_time();
    }
    return bytes;
}

}  // namespace tavrin::results
