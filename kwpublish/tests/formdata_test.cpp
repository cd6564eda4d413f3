// Reading fields out of a multipart form body that a page is about to post.
#include <gtest/gtest.h>

#include <string>

#include "kwpublish/formdata.h"

namespace {

// Checks how FormDataReader finds a field in a multipart body held in memory. The helper below
// builds one part with the fixed boundary XyZ, and the tests join such parts and add or leave out
// the closing delimiter. The first test runs a table of good and malformed bodies, the second
// covers the boundary text and the byte search.
std::string Part(const std::string& name, const std::string& value) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

TEST(FormDataReader, FindsFieldsAndRefusesMalformedBodies) {
    const std::string good = Part("FileX", "long") + Part("File", "Yes") + "--XyZ--\r\n";
    struct Case {
        const char* what;
        std::string body;
        const char* field;
        HRESULT result;
        std::string value;
    };
    // Each row departs from the good body in one respect. A missing field and a missing closing
    // delimiter both give KWPUB_E_NOFIELD; broken structure gives KWPUB_E_MALFORMED.
    const Case cases[] = {
        {"a field's value ends with the CR LF before the delimiter", good, "File", S_OK, "Yes\r\n"},
        {"names compare without regard to case", good, "filex", S_OK, "long\r\n"},
        {"a longer name is another field", Part("FileX", "1") + "--XyZ--\r\n", "File", KWPUB_E_NOFIELD, ""},
        {"no closing delimiter after the field", Part("File", "Yes"), "File", KWPUB_E_NOFIELD, ""},
        {"a part without Content-Disposition stops the search",
         "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n" + Part("File", "Yes") + "--XyZ--\r\n", "File",
         KWPUB_E_MALFORMED, ""},
        {"a first line without \"--\"", "XyZ\r\n" + Part("File", "Yes"), "File", KWPUB_E_MALFORMED, ""},
        {"a first line without CR LF", std::string("--XyZ"), "File", KWPUB_E_MALFORMED, ""},
        {"a header without its blank line inside the part",
         "--XyZ\r\nContent-Disposition: form-data; name=\"File\"\r\nYes\r\n--XyZ\r\n\r\n\r\n--XyZ--\r\n", "File",
         KWPUB_E_MALFORMED, ""},
    };
    for (const Case& c : cases) {
        FormDataReader reader(c.body.data(), c.body.size());
        const BYTE* part = nullptr;
        const BYTE* value = nullptr;
        size_t header = 0, length = 0;
        EXPECT_EQ(reader.FindField(c.field, &part, &header, &value, &length), c.result) << c.what;
        // The out values are looked at only on success; for the failing rows just the result code
        // is compared.
        if (c.result == S_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), c.value) << c.what;
            // The header length must reach exactly from the part's start to the value's first
            // byte, with the blank line included in it.
            EXPECT_EQ(part + header, value) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(part), 2), "\r\n") << c.what;
        }
    }
}

TEST(FormDataReader, BoundaryIntoABuffer) {
    const std::string body = Part("a", "b") + "--XyZ--\r\n";
    FormDataReader reader(body.data(), body.size());
    char small[8];
    // The boundary comes with CR LF on both sides: 2 + 5 + 2 characters and the terminator make 10
    // bytes, too many for 8 but not for 16.
    EXPECT_EQ(reader.FindBoundary(small, sizeof small), KWPUB_E_BUFFERSMALL);
    char buffer[16];
    // Filled with x so that the check of the last byte shows that the buffer is cleared beyond the
    // text.
    memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(reader.FindBoundary(buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "\r\n--XyZ\r\n");
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
    // The search helper: no match for an empty pattern or one longer than the memory.
    const BYTE mem[] = {'a', 'b', 'c'};
    EXPECT_EQ(FormDataReader_Search(mem, 3, "bc", 2), mem + 1);
    EXPECT_EQ(FormDataReader_Search(mem, 3, "", 0), nullptr);
    EXPECT_EQ(FormDataReader_Search(mem, 3, "abcd", 4), nullptr);
}

}  // namespace
