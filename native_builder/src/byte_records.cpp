#include "byte_records.h"

#include <mutex>
#include <unordered_map>

#include "native_failure.h"

namespace qm::native {

namespace {

// What each record looked like when it was handed out: the host may fill the buffer but has no
// business changing its address or growing its length.
struct IssuedRecord {
    uint8_t* buffer;
    int32_t length;
};

std::mutex recordsMutex;
std::unordered_map<NbByteBuffer*, IssuedRecord> liveRecords;

}  // namespace

NbByteBuffer* newByteRecord(int32_t length) {
    if (length < 0) {
        return nullptr;
    }
    auto* record = new NbByteBuffer{};
    // A zero-length record still gets a real buffer, so ptr is never null.
    record->ptr = new uint8_t[length == 0 ? 1 : length]();
    record->len = length;
    std::lock_guard lock(recordsMutex);
    liveRecords.emplace(record, IssuedRecord{record->ptr, length});
    return record;
}

const std::string& RecordText::require(const char* argumentName) const {
    if (!text) {
        throw NativeFailure(std::string("The ") + argumentName +
                            " argument is unusable: " + problem);
    }
    return *text;
}

RecordText takeByteRecord(NbByteBuffer* record) {
    if (record == nullptr) {
        return {std::nullopt, "no text record was passed"};
    }
    IssuedRecord issued{};
    {
        std::lock_guard lock(recordsMutex);
        const auto found = liveRecords.find(record);
        if (found == liveRecords.end()) {
            return {std::nullopt,
                    "the record was not made by cst_new_list_prim_u_8_strict or was already "
                    "passed to an entry point"};
        }
        issued = found->second;
        liveRecords.erase(found);
    }
    RecordText result;
    if (record->ptr != issued.buffer || record->len < 0 || record->len > issued.length) {
        result.problem = "the record's buffer address or length was changed";
    } else {
        std::string text(reinterpret_cast<const char*>(record->ptr),
                         static_cast<size_t>(record->len));
        if (text.find('\0') != std::string::npos) {
            result.problem = "the text contains a NUL byte";
        } else {
            result.text = std::move(text);
        }
    }
    delete[] issued.buffer;
    delete record;
    return result;
}

}  // namespace qm::native
