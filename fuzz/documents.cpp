// libFuzzer target over the two document readers. Besides "no crash, no leak, no undefined
// behaviour" it checks that whatever is read can be written and read back, and that writing
// after one such round is stable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "records/attempt.h"
#include "records/school_data.h"

using tavrin::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tavrin::records;

    if (auto p = deserialize_sync_payload(text)) {
        // A float that is not finite is written as null and comes back as a default, so the
        // written form settles after one round.
        auto once = deserialize_sync_payload(serialize_sync_payload(*p));
        require(once.has_value());
        const std::string w1 = serialize_sync_payload(*once);
        auto twice = deserialize_sync_payload(w1);
        require(twice.has_value());
        require(serialize_sync_payload(*twice) == w1);
    } else {
        require(!p.error().empty());
    }

    if (auto a = deserialize_local_attempt(text)) {
        const std::string w = serialize_local_attempt(*a);
        auto back = deserialize_local_attempt(w);
        require(back.has_value());
        require(*back == *a);
        require(serialize_local_attempt(*back) == w);
    } else {
        require(!a.error().empty());
    }
    return 0;
}
