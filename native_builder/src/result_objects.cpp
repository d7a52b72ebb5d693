/*
 * Builds the tagged objects that carry an operation's answer, and takes them apart again. The make
 * functions allocate nodes on the heap, and makeArray joins them into a tree by storing their
 * pointers, so a reply is an array of a status and a payload. Text passes through validUtf8 before
 * it is copied into a node. freeResultObject walks the tree by type tag, and its cases must match
 * how each kind was allocated.
 */
#include "result_objects.h"

#include <cstring>

namespace qm::native {

namespace {

NbResultObject* makeObject(NbResultType type) {
    auto* object = new NbResultObject{};
    object->type = type;
    return object;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
size_t validSequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint32_t codePoint = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; the test also keeps the loop below
    // within the text.
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length, to reject a longer form than the code point needs: C0 AF decodes
    // to 0x2F, below the 0x80 where two-byte sequences begin.
    static constexpr uint32_t smallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool overlong = codePoint < smallestOfLength[length];
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return overlong || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = validSequenceLength(text, i);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Only one byte is skipped, so good text after a broken sequence survives: E2 82 41
            // gives two U+FFFD and then "A".
            ++i;
        } else {
            result.append(text, i, length);
            i += length;
        }
    }
    return result;
}

NbResultObject* makeNull() {
    return makeObject(NB_RESULT_NULL);
}

NbResultObject* makeBool(bool value) {
    auto* object = makeObject(NB_RESULT_BOOL);
    object->value.as_bool = value;
    return object;
}

NbResultObject* makeInt64(int64_t value) {
    auto* object = makeObject(NB_RESULT_INT64);
    object->value.as_int64 = value;
    return object;
}

NbResultObject* makeString(const std::string& text) {
    const std::string valid = validUtf8(text);
    // One byte more for the terminating zero; freeResultObject releases the copy with delete[].
    auto* characters = new char[valid.size() + 1];
    std::memcpy(characters, valid.c_str(), valid.size() + 1);
    auto* object = makeObject(NB_RESULT_STRING);
    object->value.as_string = characters;
    return object;
}

// The vector goes away on return, but its pointers live on in a new array that the object owns. An
// element may sit in one array only, or freeing would delete it twice.
NbResultObject* makeArray(std::vector<NbResultObject*> elements) {
    auto* values = new NbResultObject*[elements.empty() ? 1 : elements.size()];
    std::copy(elements.begin(), elements.end(), values);
    auto* object = makeObject(NB_RESULT_ARRAY);
    object->value.as_array.length = static_cast<intptr_t>(elements.size());
    object->value.as_array.values = values;
    return object;
}

NbResultObject* makeReply(ResultStatus status, NbResultObject* payload) {
    auto* statusObject = makeObject(NB_RESULT_INT32);
    statusObject->value.as_int32 = static_cast<int32_t>(status);
    return makeArray({statusObject, payload});
}

NbResultObject* successReply(NbResultObject* payload) {
    return makeReply(ResultStatus::Success, payload);
}

NbResultObject* failureReply(const std::string& message) {
    return makeReply(ResultStatus::Failure, makeString(message));
}

NbResultObject* abortReply(const std::string& message) {
    return makeReply(ResultStatus::Abort, makeString(message));
}

void freeResultObject(NbResultObject* object) {
    if (object == nullptr) {
        return;
    }
    switch (object->type) {
        case NB_RESULT_STRING:
            delete[] object->value.as_string;
            break;
        case NB_RESULT_ARRAY:
            // Children are freed before the array of pointers that leads to them.
            for (intptr_t i = 0; i < object->value.as_array.length; ++i) {
                freeResultObject(object->value.as_array.values[i]);
            }
            delete[] object->value.as_array.values;
            break;
        case NB_RESULT_TYPED_DATA:
            delete[] object->value.as_typed_data.values;
            break;
        case NB_RESULT_EXTERNAL_TYPED_DATA:
            // External data is not deleted here; the callback, if there is one, is called with its
            // peer instead.
            if (object->value.as_external_typed_data.callback != nullptr) {
                object->value.as_external_typed_data.callback(
                    nullptr, object->value.as_external_typed_data.peer);
            }
            break;
        // The scalar kinds built above keep their value inside the object, so deleting the object
        // is enough.
        default:
            break;
    }
    delete object;
}

}  // namespace qm::native
