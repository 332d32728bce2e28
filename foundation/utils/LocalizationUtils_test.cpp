/*
 * Checks the fixed tag-to-code table, the fallbacks Convert1766ToOravoLanguage tries in turn, and
 * how GetOSLocale picks a code from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, including the Arabic
 * and Hebrew rules and the en_US default.
 */
#include "foundation/utils/LocalizationUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/ScopedEnv.h"

namespace {

using testing_support::ScopedEnv;

TEST(LocalizationUtils, ConversionTableRows) {
  const auto& table = GetOravoLanguageConversionTable();
  // All keys differ, so each adds a row: 22 groups of four keys, six of three and zh_CN's five
  // give 88 + 18 + 5 = 111.
  EXPECT_EQ(table.size(), 111u);  // 29 groups
  struct Case {
    const char* key;
    const char* code;
  };
  const Case cases[] = {
      {"en", "en_US"},    {"en-gb", "en_GB"}, {"es", "es_ES"},      {"es_LA", "es_LA"},
      {"es_na", "es_NA"}, {"es-mx", "es_MX"}, {"fr-ca", "fr_CA"},   {"nb", "nb_NO"},
      {"pt", "pt_BR"},    {"uk_UA", "uk_UA"}, {"zh", "zh_CN"},      {"zh-Hans", "zh_CN"},
      {"zh-hk", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh-Hant", "zh_TW"}, {"zh_tw", "zh_TW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto found = table.find(c.key);
    ASSERT_NE(found, table.end());
    EXPECT_EQ(found->second, c.code);
  }
  // Lookups are exact: "zh-hans" and "EN" differ only in case from present keys, and "ar" and "he"
  // have no row because GetOSLocale handles them before conversion.
  for (const char* absent : {"ar", "he", "zh-hans", "EN", "pt-pt"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(table.count(absent), 0u);
  }
  // Every call returns the same table object.
  EXPECT_EQ(&table, &GetOravoLanguageConversionTable());
}

TEST(LocalizationUtils, Convert1766ToOravoLanguage) {
  struct Case {
    const char* tag;
    const char* expected;  // nullptr: no code, output unchanged
  };
  // "zh-Hans-CN" misses and its first 7 characters "zh-Hans" hit. "es-419" misses as "es-41" in
  // both cases, then "es" gives es_ES. "sr-Latn-RS" tries "sr-Latn", "sr-La", "sr-la" and "sr"
  // without a hit. "e" and "" are shorter than 3 and stop after the lower-case lookup.
  const Case cases[] = {
      {"fr", "fr_FR"},         {"de_DE", "de_DE"},     {"zh-Hans-CN", "zh_CN"},  // first 7
      {"zh-Hant-HK", "zh_TW"},                                                   // first 7
      {"en-GB", "en_GB"},                                                        // lower case
      {"ZH_HK", "zh_TW"},                                                        // lower case
      {"EN", "en_US"},                                                           // lower case
      {"fr-CA", "fr_CA"},      {"es-419", "es_ES"},                              // first 2
      {"pt-PT", "pt_BR"},                                                        // first 2
      {"sr-Latn-RS", nullptr}, {"no", nullptr},        {"ar", nullptr},         {"ar-SA", nullptr},
      {"tlh", nullptr},        {"x-klingon", nullptr}, {"e", nullptr},          {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Seeded so a failed conversion can be seen to leave the output untouched.
    std::string code = "unchanged";
    EXPECT_EQ(Convert1766ToOravoLanguage(c.tag, code), c.expected != nullptr);
    EXPECT_EQ(code, c.expected != nullptr ? c.expected : "unchanged");
  }
}

TEST(LocalizationUtils, GetOSLocaleFromThePreferredLanguages) {
  struct Case {
    const char* name;
    const char* language;  // LANGUAGE
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::string initial;
    std::string expected;
  };
  // In "Arabic with a region in LANGUAGE", "ar-DZ" has no code, then its variant "ar" triggers the
  // Arabic rule. That rule reads the messages locale ar_DZ and gives fr_MA. "C.UTF-8" loses its
  // codeset, becomes C and gives no tag, so en_US is the fallback.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, nullptr, "", "en_US"},
      {"LANG", nullptr, nullptr, nullptr, "en_GB.UTF-8", "", "en_GB"},
      {"LANG with modifier", nullptr, nullptr, nullptr, "de_DE@euro", "", "de_DE"},
      {"C locale", nullptr, nullptr, nullptr, "C", "", "en_US"},
      {"POSIX locale", nullptr, nullptr, nullptr, "POSIX", "", "en_US"},
      {"C.UTF-8 locale", nullptr, nullptr, nullptr, "C.UTF-8", "", "en_US"},
      {"LC_ALL before LANG", nullptr, "fr_CA.UTF-8", nullptr, "de_DE.UTF-8", "", "fr_CA"},
      {"LC_MESSAGES before LANG", nullptr, nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", "", "ja_JP"},
      {"LANGUAGE first", "zh_TW:en", nullptr, nullptr, "de_DE.UTF-8", "", "zh_TW"},
      {"empty LANGUAGE entries", "::pt_PT:", nullptr, nullptr, nullptr, "", "pt_BR"},
      {"ar-SA is converted, then fr", "ar-SA:fr", nullptr, nullptr, nullptr, "", "fr_FR"},
      {"Arabic in Morocco", "ar", nullptr, nullptr, "ar_MA.UTF-8", "", "fr_MA"},
      {"Arabic in Algeria, any case", "AR", "ar_dz", nullptr, "ar_EG.UTF-8", "", "fr_MA"},
      {"Arabic in Tunisia", "ar", nullptr, "ar_TN.UTF-8", nullptr, "", "fr_MA"},
      {"Arabic in Egypt", "ar", nullptr, nullptr, "ar_EG.UTF-8", "", "en_AE"},
      {"Arabic without a locale", "ar", nullptr, nullptr, nullptr, "", "en_AE"},
      {"Hebrew", "HE", nullptr, nullptr, nullptr, "", "en_IL"},
      {"Hebrew before English", "he:en", nullptr, nullptr, nullptr, "", "en_IL"},
      {"nothing converts", "x-klingon:tlh", nullptr, nullptr, nullptr, "", "en_US"},
      {"nothing converts, kept", "x-klingon", nullptr, nullptr, "C", "de_DE", "de_DE"},
      // A locale name reaches the Hebrew and Arabic rules through its language.
      {"Hebrew in LANG", nullptr, nullptr, nullptr, "he_IL.UTF-8", "", "en_IL"},
      {"Hebrew in LC_ALL over LANG", nullptr, "he_IL", nullptr, "en_US.UTF-8", "", "en_IL"},
      {"Arabic in LANG", nullptr, nullptr, nullptr, "ar_EG", "", "en_AE"},
      {"Arabic in LANG, in Morocco", nullptr, nullptr, nullptr, "ar_MA.UTF-8", "", "fr_MA"},
      {"Arabic in LC_MESSAGES, in Tunisia", nullptr, nullptr, "ar_TN@latin", "en_US.UTF-8", "",
       "fr_MA"},
      {"Arabic with a region in LANGUAGE", "ar_DZ:fr", nullptr, nullptr, "ar_DZ.UTF-8", "",
       "fr_MA"},
      {"Hebrew after a language without a code", "x-klingon:he_IL", nullptr, nullptr, nullptr, "",
       "en_IL"},
      {"LANG after a LANGUAGE without a code", "x-klingon", nullptr, nullptr, "he_IL.UTF-8", "",
       "en_IL"},
      {"region without a code gives its language", nullptr, nullptr, nullptr, "fr_BE.UTF-8", "",
       "fr_FR"},
      {"Hong Kong Chinese", nullptr, nullptr, nullptr, "zh_HK.UTF-8", "", "zh_TW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv language("LANGUAGE", c.language);
    ScopedEnv lcAll("LC_ALL", c.lcAll);
    ScopedEnv lcMessages("LC_MESSAGES", c.lcMessages);
    ScopedEnv lang("LANG", c.lang);
    // The initial value survives when nothing converts, because GetOSLocale writes en_US only into
    // an empty string.
    std::string locale = c.initial;
    EXPECT_TRUE(KIVOUtils::LocalizationUtils::GetOSLocale(locale));
    EXPECT_EQ(locale, c.expected);
  }
}

}  // namespace
