/*
 * Holds the global firmware pointers and looks up display names by language. The pool and lock
 * helpers call through gBS, so UefiLibConstructor has to run before them. The lookup first checks
 * the language against the supported list and only then searches the string table.
 */
#include "base/UefiLib.h"

#include "base/BaseLib.h"
#include "base/ModuleState.h"

MODULE_STATE constinit EFI_HANDLE gImageHandle = NULL;
MODULE_STATE constinit EFI_SYSTEM_TABLE* gST = NULL;
MODULE_STATE constinit EFI_BOOT_SERVICES* gBS = NULL;
MODULE_STATE constinit EFI_RUNTIME_SERVICES* gRT = NULL;

VOID UefiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
}

namespace {

// Language codes match when their first three characters agree.
constexpr UINTN kLanguageCompareLength = 3;

BOOLEAN LanguageMatches(const CHAR8* Language, const CHAR8* Candidate) {
  return (BOOLEAN)(AsciiStrnCmp(Language, Candidate, kLanguageCompareLength) == 0);
}

BOOLEAN IsSupportedLanguage(const CHAR8* Language, const CHAR8* SupportedLanguages) {
  const CHAR8* Entry = SupportedLanguages;
  while (*Entry != '\0') {
    if (LanguageMatches(Language, Entry)) {
      return TRUE;
    }
    // Skips to the next entry: for "fra" in "eng;fra", the first comparison fails, the scan passes
    // the ';' and the second one matches.
    while (*Entry != '\0' && *Entry != ';') {
      Entry++;
    }
    if (*Entry == ';') {
      Entry++;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS LookupUnicodeString(const CHAR8* Language, const CHAR8* SupportedLanguages,
                               const EFI_UNICODE_STRING_TABLE* Table, CHAR16** UnicodeString) {
  if (Language == NULL || UnicodeString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL || Table == NULL || !IsSupportedLanguage(Language, SupportedLanguages)) {
    return EFI_UNSUPPORTED;
  }
  // The table has no count; an entry with a NULL Language must end it.
  for (; Table->Language != NULL; Table++) {
    if (LanguageMatches(Language, Table->Language)) {
      *UnicodeString = Table->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}
