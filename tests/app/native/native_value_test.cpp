// Converting result objects into host values, and how values read in error texts.
#include "native/bridge/native_value.h"
#include "native/api/native_errors.h"

#include <gmock/gmock.h>

#include <cstddef>
#include <functional>

namespace qm::native {
namespace {

// The library and the binding read the same memory through this struct. A change of layout stops
// the build here instead of yielding wrong values at run time.
static_assert(offsetof(NbResultObject, value) == 8,
              "the value of a result object starts at the first 8-byte boundary after the tag");

// Builds an object with the tag alone. The "text without text" case counts on the payload starting
// out as zero, which makes its text pointer null.
NbResultObject object(int32_t type) {
    NbResultObject result{};
    result.type = type;
    return result;
}

TEST(NativeValueConversion, EachTagConvertsToItsHostValue) {
    // Not ASCII on purpose: these 7 characters take 11 bytes in UTF-8, so decoding byte by byte
    // would give a different text.
    char text[] = "Grüße ☃";
    // Starts with a zero byte, so a conversion that stopped at a terminator instead of using the
    // length would return nothing.
    uint8_t bytes[] = {0, 1, 255};
    NbResultObject element1 = object(NB_RESULT_INT32);
    element1.value.as_int32 = 1;
    NbResultObject element2 = object(NB_RESULT_STRING);
    element2.value.as_string = text;
    // The elements are pointers to objects on the stack. They must outlive the conversion, and the
    // conversion must not free them.
    NbResultObject* elements[] = {&element1, &element2};

    const struct {
        const char* name;
        // A function for each case, so that it sets the tag together with the one payload member
        // that belongs to it.
        std::function<void(NbResultObject&)> fill;
        NativeValue expected;
    } cases[] = {
        {"null", [](NbResultObject& o) { o.type = NB_RESULT_NULL; }, NativeValue()},
        {"bool",
         [](NbResultObject& o) {
             o.type = NB_RESULT_BOOL;
             o.value.as_bool = true;
         },
         NativeValue(true)},
        {"int32",
         [](NbResultObject& o) {
             o.type = NB_RESULT_INT32;
             // The host value has one integer type, so a 32-bit -7 is expected as a 64-bit -7 with
             // its sign kept.
             o.value.as_int32 = -7;
         },
         NativeValue(qint64(-7))},
        {"int64",
         [](NbResultObject& o) {
             o.type = NB_RESULT_INT64;
             // 2 to the power 40 does not fit in 32 bits; cutting it down to 32 would leave 0.
             o.value.as_int64 = qint64(1) << 40;
         },
         NativeValue(qint64(1) << 40)},
        {"double",
         [](NbResultObject& o) {
             o.type = NB_RESULT_DOUBLE;
             o.value.as_double = 2.5;
         },
         NativeValue(2.5)},
        {"text",
         [&text](NbResultObject& o) {
             o.type = NB_RESULT_STRING;
             o.value.as_string = text;
         },
         NativeValue(QStringLiteral("Grüße ☃"))},
        {"list",
         [&elements](NbResultObject& o) {
             o.type = NB_RESULT_ARRAY;
             o.value.as_array.length = 2;
             o.value.as_array.values = elements;
         },
         NativeValue(
             NativeValue::List{NativeValue(qint64(1)), NativeValue(QStringLiteral("Grüße ☃"))})},
        {"empty list", [](NbResultObject& o) { o.type = NB_RESULT_ARRAY; },
         NativeValue(NativeValue::List{})},
        {"typed data",
         [&bytes](NbResultObject& o) {
             o.type = NB_RESULT_TYPED_DATA;
             o.value.as_typed_data = {NB_TYPED_DATA_UINT8, 3, bytes};
         },
         NativeValue(QByteArray("\x00\x01\xff", 3))},
        {"external typed data",
         [&bytes](NbResultObject& o) {
             o.type = NB_RESULT_EXTERNAL_TYPED_DATA;
             // The length says 2 although the buffer holds 3 bytes, so the result must end after
             // 00 01.
             o.value.as_external_typed_data = {NB_TYPED_DATA_UINT8, 2, bytes, nullptr, nullptr};
         },
         NativeValue(QByteArray("\x00\x01", 2))},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Zeroed anew for each case. The empty list sets only its tag and relies on a length of 0
        // from here.
        NbResultObject converted{};
        testCase.fill(converted);
        EXPECT_EQ(NativeValue::fromResultObject(&converted), testCase.expected);
    }
}

TEST(NativeValueConversion, UnknownTagsAndUnreadableDataFail) {
    uint8_t bytes[] = {1, 2};
    const struct {
        const char* name;
        NbResultObject object;
        const char* expectedText;
    } cases[] = {
        {"tag 9", object(9), "Can't read invalid data type 9"},
        {"negative tag", object(-1), "Can't read invalid data type -1"},
        {"typed data of another element type",
         [&bytes] {
             // The tag itself is known, but element type 5 is not the byte type used above, so the
             // error has to name both numbers.
             NbResultObject o = object(NB_RESULT_TYPED_DATA);
             o.value.as_typed_data = {5, 2, bytes};
             return o;
         }(),
         "Can't read typed data of element type 5 (tag 7)"},
        {"text without text", object(NB_RESULT_STRING), "A text result object has no text"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            NativeValue::fromResultObject(&testCase.object);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below, and the test framework reports it as a failure.
            ADD_FAILURE() << "converted without an error";
        } catch (const NativeTypeError& error) {
            EXPECT_EQ(error.text(), QString::fromUtf8(testCase.expectedText));
        }
    }
}

TEST(NativeValueConversion, ValuesReadPlainlyInErrorTexts) {
    // Covers a list within a list. Text appears without quotes, and byte data is shown by its
    // length alone, so "abc" reads as bytes(3).
    const NativeValue nested(NativeValue::List{
        NativeValue(NativeValue::List{NativeValue(true), NativeValue()}), NativeValue(2.5),
        NativeValue(QStringLiteral("some text")), NativeValue(QByteArray("abc"))});
    EXPECT_EQ(nested.toDisplayText(), QStringLiteral("[[true, null], 2.5, some text, bytes(3)]"));
}

}  // namespace
}  // namespace qm::native
