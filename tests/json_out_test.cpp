/*
 * Checks the JSON encoder's output byte for byte. Maps come out with keys in byte order, while
 * records keep their field order and append optional keys only when they are set. Strings escape
 * HTML-sensitive characters and the two line separators, replace invalid UTF-8, and keep other
 * non-ASCII text. Empty lists become null, and every encoding ends in a newline.
 */
#include <gtest/gtest.h>

#include "scan/records.h"
#include "server/json_out.h"

using namespace fd;

// Byte order puts uppercase before lowercase: 'Z' (0x5A) sorts ahead of 'd' (0x64).
TEST(JsonOut, MapKeysInByteOrderRecordsInDeclarationOrder) {
  Json v = mapObject({{"total", 3}, {"running", true}, {"phase", "x"}, {"groups", 0},
                      {"done", 1}, {"Zed", 0}});
  EXPECT_EQ(encodeJson(v),
            "{\"Zed\":0,\"done\":1,\"groups\":0,\"phase\":\"x\",\"running\":true,\"total\":3}\n");

  // Fields are given in declaration order, which is also the key order expected below.
  GItem g{7, "a.jpg", "/p", "/p/a.jpg", 100, 4, 3, "31.12.2024 18:05", true, 100};
  EXPECT_EQ(encodeJson(toJson(g)),
            "{\"id\":7,\"name\":\"a.jpg\",\"dir\":\"/p\",\"path\":\"/p/a.jpg\",\"size\":100,"
            "\"w\":4,\"h\":3,\"mod\":\"31.12.2024 18:05\",\"best\":true,\"match\":100}\n");
  // A member found through a turn says so after every other key; absent otherwise.
  GItem turned = g;
  turned.Best = false;
  turned.Protected = true;
  turned.Turn = 270;
  turned.Mirrored = true;
  EXPECT_EQ(encodeJson(toJson(turned)),
            "{\"id\":7,\"name\":\"a.jpg\",\"dir\":\"/p\",\"path\":\"/p/a.jpg\",\"size\":100,"
            "\"w\":4,\"h\":3,\"mod\":\"31.12.2024 18:05\",\"best\":false,\"match\":100,\"protected\":true,"
            "\"turn\":270,\"mirrored\":true}\n");
  // Only the first 39 bytes are compared, up to the first item's id; the multibyte letter in the
  // kind is written unescaped.
  Group grp{2, "aynı", {g}, 55};
  EXPECT_EQ(encodeJson(toJson(grp)).substr(0, 39), "{\"id\":2,\"kind\":\"aynı\",\"items\":[{\"id\":7");
}

TEST(JsonOut, EscapesAndNullLists) {
  EXPECT_EQ(encodeJson(Json("<a&b>")), "\"\\u003ca\\u0026b\\u003e\"\n");
  EXPECT_EQ(encodeJson(Json("x\u2028y\u2029z")), "\"x\\u2028y\\u2029z\"\n");
  // The invalid byte 0xFF is replaced by U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(encodeJson(Json(std::string("a\xff") + "b")), "\"a\xEF\xBF\xBD" "b\"\n");
  EXPECT_EQ(encodeJson(Json("tab\t\"q\"")), "\"tab\\t\\\"q\\\"\"\n");
  EXPECT_EQ(encodeJson(Json("ğüşiöç")), "\"ğüşiöç\"\n");
  // An empty vector encodes as null, not [].
  EXPECT_EQ(encodeJson(listOrNull(std::vector<int>{})), "null\n");
  EXPECT_EQ(encodeJson(listOrNull(std::vector<int>{1, 2})), "[1,2]\n");
  EXPECT_EQ(encodeJson(Json(int64_t(-5))), "-5\n");
}
