/*
 * Checks the skin description reader and its field splitter. CSkinFile parses ini-style text whose
 * section and key lookups ignore case, with trimmed values, capped lengths and a size limit on
 * loaded files, while CSkinFields hands out comma-separated entries in order and keeps returning
 * the last one once they run out. ReadSkinInt parses numbers the way atoi does but saturates at
 * the int limits.
 */
#include "app/SkinFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <random>

namespace {

using app::CSkinFields;
using app::CSkinFile;

TEST(SkinFile, SectionsAndKeysIgnoreCaseAndValuesAreTrimmed) {
  CSkinFile file;
  file.Parse("; a comment\r\n"
             "  [ Screen ]  \r\n"
             "Main =  main.png  \r\n"
             "MASK=mask.png\r\n"
             "main=second.png\r\n"
             "# another comment\n"
             "[buttoninfo]\n"
             "1=one,1,2,3,4\n"
             "2 = two , 5\n"
             "no equals sign here\n"
             "=no key\n"
             "[Empty]\n");
  // Lines starting with ; or # are skipped, CRLF endings and padding around section names are
  // accepted, and a later duplicate key does not replace the first.
  EXPECT_EQ(file.GetString("screen", "main"), "main.png");  // the first of two keys holds
  EXPECT_EQ(file.GetString("SCREEN", "Mask"), "mask.png");
  EXPECT_EQ(file.GetString("Screen", "Over"), "");
  // The fallback value is trimmed too, and it is used both for a missing key and a missing
  // section.
  EXPECT_EQ(file.GetString("Screen", "Over", "  fallback "), "fallback");
  EXPECT_EQ(file.GetString("Nowhere", "Main", "x"), "x");
  EXPECT_EQ(file.GetString("BUTTONINFO", "2"), "two , 5");
  // Lines without an equals sign or with an empty key are not counted as keys.
  EXPECT_EQ(file.KeyCount("ButtonInfo"), 2);
  EXPECT_EQ(file.KeyCount("Screen"), 2);
  EXPECT_EQ(file.KeyCount("Empty"), 0);
  // A section with no keys still exists, so HasSection and KeyCount answer differently for Empty
  // and Missing.
  EXPECT_TRUE(file.HasSection("empty"));
  EXPECT_EQ(file.KeyCount("Missing"), 0);
  EXPECT_FALSE(file.HasSection("Missing"));
}

TEST(SkinFile, ValuesAreCutTo2047Characters) {
  CSkinFile file;
  const std::string longValue(5000, 'v');
  file.Parse("[S]\nlong=" + longValue + "\nexact=" + std::string(2047, 'e') + "\n");
  // Longer values are cut to kMaxSkinValue characters, while a value of exactly 2047 is kept
  // whole.
  EXPECT_EQ(file.GetString("S", "long"), std::string(app::kMaxSkinValue, 'v'));
  EXPECT_EQ(file.GetString("S", "exact").size(), 2047u);
}

TEST(SkinFile, MissingHugeOrGarbageFilesAreReadWithoutHarm) {
  QTemporaryDir dir;
  CSkinFile file;
  EXPECT_FALSE(file.Load(dir.filePath("absent.ini").toStdString()));
  EXPECT_EQ(file.KeyCount("Screen"), 0);

  const std::string big = dir.filePath("big.ini").toStdString();
  {
    std::ofstream out(big, std::ios::binary);
    out << "[Screen]\nMain=a.png\n" << std::string(app::kMaxSkinFileBytes, ';');
  }
  // The padding pushes the file past kMaxSkinFileBytes, so Load refuses it and its Main key is not
  // readable.
  EXPECT_FALSE(file.Load(big));
  EXPECT_EQ(file.GetString("Screen", "Main"), "");

  const std::string garbage = dir.filePath("garbage.ini").toStdString();
  {
    // The fixed seed makes the random bytes, and so the test, the same on every run.
    std::mt19937 random(7);
    std::string bytes(64 * 1024, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random() % 256);
    }
    std::ofstream out(garbage, std::ios::binary);
    out << bytes << "\n[Screen]\nMain=ok.png";
  }
  // Random bytes before the last section do not stop it from being parsed.
  ASSERT_TRUE(file.Load(garbage));
  EXPECT_EQ(file.GetString("Screen", "Main"), "ok.png");
}

TEST(SkinFields, FieldsAreReadInOrderAndTheLastOneRepeats) {
  CSkinFields fields("volume,Volume, 10 ,  20,100,8");
  EXPECT_EQ(fields.NextText(), "volume");
  EXPECT_EQ(fields.NextText(), "Volume");
  EXPECT_EQ(fields.NextInt(), 10);
  EXPECT_EQ(fields.NextInt(), 20);
  EXPECT_EQ(fields.NextInt(), 100);
  // After the five fields are used up, each read gets the last entry again, 8; NextFlag returns
  // its first character.
  EXPECT_EQ(fields.NextFlag(), '8');  // the orientation is missing: the height repeats
  EXPECT_EQ(fields.NextText(), "8");

  CSkinFields empty("a,,b,");
  EXPECT_EQ(empty.NextText(), "a");
  EXPECT_EQ(empty.NextText(), "");
  EXPECT_EQ(empty.NextText(), "b");
  EXPECT_EQ(empty.NextText(), "");
  // An empty trailing entry gives an empty text and a NUL flag.
  EXPECT_EQ(empty.NextFlag(), '\0');
}

TEST(SkinFields, EntriesAreCutTo255Characters) {
  CSkinFields fields("name," + std::string(300, 'x') + ",tail");
  EXPECT_EQ(fields.NextText(), "name");
  // The 300 x's are cut to kMaxEntryText - 5 characters, and the next read returns that same cut
  // text, not tail.
  EXPECT_EQ(fields.NextText(), std::string(CSkinFields::kMaxEntryText - 5, 'x'));
  EXPECT_EQ(fields.NextText(), std::string(CSkinFields::kMaxEntryText - 5, 'x'));
}

TEST(SkinFields, NumbersReadLikeAtoiButSaturate) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"12", 12},          {"  -7", -7},   {"+5px", 5},         {"abc", 0},
      {"", 0},             {"3.9", 3},     {"- 4", 0},          {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN}, {"2147483647", INT_MAX}, {"0x10", 0},
  };
  // Leading spaces and a sign are read, parsing stops at the first non-digit, text without leading
  // digits gives 0, and values past the int range clamp to INT_MIN or INT_MAX.
  for (const auto& c : cases) {
    EXPECT_EQ(app::ReadSkinInt(c.text), c.value) << c.text;
  }
}

}  // namespace
