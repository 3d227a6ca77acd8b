// The log formatter must print exactly what firmware's formatter prints for
// the directives the driver's log lines use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/BaseLib.h"
#include "base/List.h"
#include "base/PrintLib.h"

namespace {

// Arguments go on to the formatter with the types the caller gave them, so the suffixes and casts
// in the tests decide what each directive reads. The returned length must equal the text up to the
// terminator, which it doesn't count.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[256];
  UINTN length = AsciiSPrint(buffer, sizeof(buffer), format, args...);
  EXPECT_EQ(length, std::string(buffer).size());
  return buffer;
}

TEST(PrintLib, IntegerDirectivesWithWidthAndFlags) {
  EXPECT_EQ(Format("%d|%u|%x|%X", -42, 42u, 0xbeefu, 0xbeefu), "-42|42|beef|BEEF");
  EXPECT_EQ(Format("%08x|%02x|%5d|%-5d|%05d", 0x1234u, 0x7u, 42, 42, -42), "00001234|07|   42|42   |-0042");
  EXPECT_EQ(Format("%lx|%lX|%ld|%lu", 0x123456789abcULL, 0xFFFFFFFFFFFFFFF0ULL, (INT64)-5000000000LL,
                   18446744073709551615ULL),
            "123456789abc|FFFFFFFFFFFFFFF0|-5000000000|18446744073709551615");
  // Without 'l' only 32 bits are taken, as firmware does.
  EXPECT_EQ(Format("%x %d", 0xFFFFFFFFu, (INT32)0x80000000), "ffffffff -2147483648");
  // The star takes its width from the argument before the value: 4 columns for 7 gives three
  // blanks and the digit.
  EXPECT_EQ(Format("%*d|", (UINTN)4, 7), "   7|");
}

TEST(PrintLib, StringCharacterAndPercent) {
  EXPECT_EQ(Format("[%a()]:[%s] %c%%", "Fn", u"14.0.1008", 'Z'), "[Fn()]:[14.0.1008] Z%");
  // A null string pointer prints a placeholder in both the narrow and the wide directive.
  EXPECT_EQ(Format("%a|%s", (const char*)nullptr, (const char16_t*)nullptr), "<null string>|<null string>");
  EXPECT_EQ(Format("%-6a|%6a", "ab", "cd"), "ab    |    cd");
}

TEST(PrintLib, StatusByNameAsFirmwarePrintsIt) {
  struct Case {
    EFI_STATUS status;
    const char* text;
  } cases[] = {
      {EFI_SUCCESS, "Success"},
      {EFI_UNSUPPORTED, "Unsupported"},
      {EFI_DEVICE_ERROR, "Device Error"},
      {EFI_NOT_FOUND, "Not Found"},
      {EFI_NOT_READY, "Not Ready"},
      {EFI_TIMEOUT, "Time out"},
      {EFI_ALREADY_STARTED, "Already started"},
      {EFI_OUT_OF_RESOURCES, "Out of Resources"},
      {EFI_INVALID_PARAMETER, "Invalid Parameter"},
      {EFI_ACCESS_DENIED, "Access Denied"},
      {EFI_WARN_STALE_DATA, "Warning Stale Data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format("%r", c.status), c.text) << c.text;
  }
  // A status without a name falls back to 16 hex digits; ENCODE_ERROR supplies the top bit, hence
  // the leading 8.
  EXPECT_EQ(Format("%r", ENCODE_ERROR(0x7777)), "8000000000007777");
}

TEST(PrintLib, GuidInRegistryFormat) {
  EFI_GUID guid = {0xDBCB2FCD, 0xE29A, 0x410E, {0x9D, 0xD9, 0xFA, 0x9D, 0x5F, 0xF4, 0xCD, 0xA7}};
  EXPECT_EQ(Format("%g", &guid), "dbcb2fcd-e29a-410e-9dd9-fa9d5ff4cda7");
}

TEST(PrintLib, NeverWritesPastTheBuffer) {
  char buffer[8];
  std::memset(buffer, 'X', sizeof(buffer));
  // The limit is 6 although the array holds 8, so the last two bytes reveal an overrun. The full
  // text would be "abc00000012"; five characters and the terminator fit, and the length returned
  // is that of the cut text.
  UINTN length = AsciiSPrint(buffer, 6, "%a%08x", "abc", 0x12u);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(buffer, "abc00");
  EXPECT_EQ(buffer[6], 'X');
  EXPECT_EQ(AsciiSPrint(buffer, 0, "abc"), 0u);
}

TEST(BaseLib, DecimalConversionSkipsBlanksAndSaturates) {
  struct Case {
    const char* text;
    UINTN value;
  } cases[] = {{"1", 1}, {"01", 1}, {"  007", 7},   {"\t12x", 12},
               {"", 0},  {"-1", 0}, {"1008", 1008}, {"99999999999999999999999", ~(UINTN)0}};
  // Parsing stops at the first non-digit, so "12x" gives 12 and "-1" gives 0; a number too large
  // for UINTN becomes all ones.
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiStrDecimalToUintn(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(BaseLib, WideStringAppendRefusesToOverflow) {
  CHAR16 text[8] = u"ab";
  // The capacity counts characters including the terminator: 2 + 5 + 1 fills all 8. One more is
  // refused and leaves the text as it was.
  EXPECT_EQ(StrCatAsciiS(text, 8, "cdefg"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"abcdefg");
  EXPECT_EQ(StrCatAsciiS(text, 8, "h"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(text), u"abcdefg");
}

TEST(BaseLib, CopyMemHandlesOverlap) {
  char text[] = "abcdef";
  // The destination lies above the source, so a plain ascending byte copy would smear the first
  // letter into "aaaaaf".
  CopyMem(text + 1, text, 4);
  EXPECT_STREQ(text, "aabcdf");
  // Now the destination lies below, where a descending copy would fail instead.
  CopyMem(text, text + 1, 4);
  EXPECT_STREQ(text, "abcddf");
}

// Link is not the first member, so CR must subtract its offset to get from a node back to the
// record.
struct RECORD {
  UINT64 Signature;
  int Value;
  LIST_ENTRY Link;
};

TEST(List, TailInsertionKeepsCreationOrderAndSignatureIsChecked) {
  LIST_ENTRY head;
  InitializeListHead(&head);
  RECORD records[3] = {{SIGNATURE_32('D', 'D', 'E', 'V'), 1, {}},
                       {SIGNATURE_32('D', 'D', 'E', 'V'), 2, {}},
                       {SIGNATURE_32('M', 'O', 'D', 'E'), 3, {}}};
  for (RECORD& record : records) {
    InsertTailList(&head, &record.Link);
  }
  EXPECT_EQ(ListLength(&head), 3u);
  std::string order;
  int foreign = 0;
  for (LIST_ENTRY* node = GetFirstNode(&head); !IsNull(&head, node); node = GetNextNode(&head, node)) {
    // A signature mismatch yields null here, and the walk goes on because it advances by node, not
    // by record.
    RECORD* record = CR(node, RECORD, Link, SIGNATURE_32('D', 'D', 'E', 'V'));
    if (record == nullptr) {
      foreign++;
      continue;
    }
    order += std::to_string(record->Value);
  }
  EXPECT_EQ(order, "12");
  EXPECT_EQ(foreign, 1);
  // Unlinking the head's first node makes the record with value 2 the first.
  RemoveEntryList(&records[0].Link);
  EXPECT_EQ(CR(GetFirstNode(&head), RECORD, Link, SIGNATURE_32('D', 'D', 'E', 'V'))->Value, 2);
}

}  // namespace
