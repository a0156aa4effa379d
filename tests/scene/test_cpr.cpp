// The decoder of the compressed screen files, as a table of cases: what each record kind
// produces, where the bytes land, the returned total, and the bounds on the picture and the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/walkshow.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t untouched = 0xE7;

size_t picture_offset(int k) {
    int line = k % 200, column = k / 200;
    return size_t(line / 2) * 80 + (line % 2 ? 0x2000 : 0) + size_t(column);
}

Bytes repeat(Bytes pattern, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    std::string name;
    Bytes input;
    int16_t total;
    Bytes output; // the bytes stored, in output order
    bool illegal = false;
    size_t illegal_offset = 0;
};

const Bytes worked = {0xC3, 0x11, 0x22, 0x33, 0x82, 0x03, 0xAA, 0x55,
                      0xA1, 0x2C, 0x01, 0x00, 0x40, 0x02, 0xFF, 0xEE};
const Bytes worked_output =
    cat({{0x11, 0x22, 0x33}, repeat({0xAA, 0x55}, 3), Bytes(300, 0x00), {0xFF, 0xEE}});

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"worked example", cat({worked, {0x00}}), 311, worked_output});
    c.push_back({"end code first", {0x00, 0xC1, 0x01}, 0, {}});
    c.push_back({"end code 0x1F first", {0x1F, 0xC1, 0x01}, 0, {}});
    // 16000 bytes of records and no end code: the illegal byte after them is never looked at.
    c.push_back({"exactly 16000 bytes", {0xA1, 0x80, 0x3E, 0x07, 0x20}, 16000, Bytes(16000, 0x07)});
    c.push_back({"pattern of length 0", {0x80, 0x05, 0xC1, 0x09, 0x00}, 1, {0x09}});
    c.push_back({"repeat count 0", {0x82, 0x00, 0x01, 0x02, 0xC1, 0x09, 0x00}, 1, {0x09}});
    c.push_back({"literal of count 0", {0x40, 0x00, 0xC1, 0x09, 0x00}, 1, {0x09}});
    c.push_back({"short literal of 0", {0xC0, 0xC1, 0x09, 0x00}, 1, {0x09}});
    c.push_back({"0x92 as 0x82", {0x92, 0x02, 0xAA, 0x55, 0x00}, 4, repeat({0xAA, 0x55}, 2)});
    c.push_back({"0xB1 as 0xA1", {0xB1, 0x03, 0x00, 0x7F, 0x00}, 3, Bytes(3, 0x7F)});
    c.push_back({"0x5F as 0x40", {0x5F, 0x01, 0x42, 0x00}, 1, {0x42}});
    c.push_back({"0x7F as 0x60", {0x7F, 0x02, 0x00, 0xAB, 0xCD, 0x00}, 2, {0xAB, 0xCD}});
    c.push_back({"two-byte literal of 300", cat({{0x60, 0x2C, 0x01}, Bytes(300, 0x3C), {0x00}}),
                 300, Bytes(300, 0x3C)});
    c.push_back({"201st byte in column 1",
                 {0xA1, 0xC8, 0x00, 0x01, 0xC1, 0x77, 0x00},
                 201,
                 cat({Bytes(200, 0x01), {0x77}})});
    c.push_back({"illegal code after 311 bytes", cat({worked, {0x20, 0xC1, 0x01}}), 311,
                 worked_output, true, worked.size()});
    c.push_back({"illegal code 0xE0", {0xC1, 0x05, 0xE0}, 1, {0x05}, true, 2});
    c.push_back({"illegal code 0x3F first", {0x3F}, 0, {}, true, 0});
    // A pattern worth 65535 bytes: cut at the end of the picture; the 16-bit total wraps.
    c.push_back({"pattern past the picture", {0xA1, 0xFF, 0xFF, 0x05}, -1, Bytes(16000, 0x05)});
    c.push_back({"literal past the picture",
                 cat({{0x60, 0x90, 0x3E}, Bytes(16000, 0x11), Bytes(16, 0x22)}), 16016,
                 Bytes(16000, 0x11)});
    c.push_back({"records past the picture",
                 {0xA1, 0x7F, 0x3E, 0x01, 0x82, 0x05, 0x02, 0x03},
                 16009,
                 cat({Bytes(15999, 0x01), {0x02}})});
    c.push_back({"data ends in a literal", {0xC5, 0x01, 0x02}, 5, {0x01, 0x02}});
    c.push_back({"data ends in a count", {0xC1, 0x01, 0x60, 0x05}, 1, {0x01}});
    c.push_back({"data ends in a pattern", {0xC1, 0x01, 0x83, 0x02, 0xAA}, 7, {0x01}});
    c.push_back({"data ends without an end code", {0xC2, 0x01, 0x02}, 2, {0x01, 0x02}});
    c.push_back({"no data", {}, 0, {}});
    return c;
}

TEST(Decoder, CasesGiveTheirBytesAtTheirPlacesAndNothingElse) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(walkshow::image_buffer_bytes, untouched);
        // The input is copied into a block of exactly its size, so that a read past it shows
        // under the address sanitizer.
        std::vector<uint8_t> packed(c.input);
        walkshow::DecodeReport rep =
            walkshow::cpr_decode(packed.data(), packed.size(), image.data());
        EXPECT_EQ(rep.total, c.total);
        EXPECT_EQ(rep.illegal, c.illegal);
        if (c.illegal) {
            EXPECT_EQ(rep.illegal_offset, c.illegal_offset);
        }
        ASSERT_EQ(rep.stored, int(c.output.size()));
        std::vector<uint8_t> expected(walkshow::image_buffer_bytes, untouched);
        for (size_t k = 0; k < c.output.size(); ++k)
            expected[picture_offset(int(k))] = c.output[k];
        for (size_t off = 0; off < expected.size(); ++off)
            ASSERT_EQ(image[off], expected[off]) << "at offset " << off;
    }
}

TEST(Decoder, WorkedExampleLandsAtTheOffsetsOfItsLines) {
    std::vector<uint8_t> image(walkshow::image_buffer_bytes, untouched);
    Bytes packed = cat({worked, {0x00}});
    walkshow::cpr_decode(packed.data(), packed.size(), image.data());
    EXPECT_EQ(image[0], 0x11);                         // line 0, column 0
    EXPECT_EQ(image[0x2000], 0x22);                    // line 1
    EXPECT_EQ(image[80], 0x33);                        // line 2
    EXPECT_EQ(image[0x2000 + 54 * 80 + 1], 0xFF);      // line 109 of column 1
    EXPECT_EQ(image[55 * 80 + 1], 0xEE);               // line 110 of column 1
    EXPECT_EQ(image[0x2000 + 55 * 80 + 1], untouched); // line 111 of column 1: not reached
}

} // namespace
