#include "foundation/utils/LocalizationUtils.h"

#include <glib.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

struct Group {
  const char* code;
  std::vector<const char*> keys;
};

std::map<std::string, std::string> BuildConversionTable() {
  const std::vector<Group> groups = {
      {"cs_CZ", {"cs", "cs-cz", "cs_CZ", "cs_cz"}},
      {"da_DK", {"da", "da-dk", "da_DK", "da_dk"}},
      {"de_DE", {"de", "de-de", "de_DE", "de_de"}},
      {"el_GR", {"el", "el-gr", "el_GR", "el_gr"}},
      {"en_US", {"en", "en-us", "en_US", "en_us"}},
      {"en_GB", {"en-gb", "en_GB", "en_gb"}},
      {"es_ES", {"es", "es-es", "es_ES", "es_es"}},
      {"es_LA", {"es-la", "es_LA", "es_la"}},
      {"es_NA", {"es-na", "es_NA", "es_na"}},
      {"es_MX", {"es-mx", "es_MX", "es_mx"}},
      {"fi_FI", {"fi", "fi-fi", "fi_FI", "fi_fi"}},
      {"fr_FR", {"fr", "fr-fr", "fr_FR", "fr_fr"}},
      {"fr_CA", {"fr-ca", "fr_CA", "fr_ca"}},
      {"hu_HU", {"hu", "hu-hu", "hu_HU", "hu_hu"}},
      {"it_IT", {"it", "it-it", "it_IT", "it_it"}},
      {"ja_JP", {"ja", "ja-jp", "ja_JP", "ja_jp"}},
      {"ko_KR", {"ko", "ko-kr", "ko_KR", "ko_kr"}},
      {"nb_NO", {"nb", "nb-no", "nb_NO", "nb_no"}},
      {"nl_NL", {"nl", "nl-nl", "nl_NL", "nl_nl"}},
      {"pl_PL", {"pl", "pl-pl", "pl_PL", "pl_pl"}},
      {"pt_BR", {"pt", "pt-br", "pt_BR", "pt_br"}},
      {"ro_RO", {"ro", "ro-ro", "ro_RO", "ro_ro"}},
      {"ru_RU", {"ru", "ru-ru", "ru_RU", "ru_ru"}},
      {"sv_SE", {"sv", "sv-se", "sv_SE", "sv_se"}},
      {"tr_TR", {"tr", "tr-tr", "tr_TR", "tr_tr"}},
      {"uk_UA", {"uk", "uk-ua", "uk_UA", "uk_ua"}},
      {"zh_CN", {"zh", "zh-cn", "zh_CN", "zh_cn", "zh-Hans"}},
      {"zh_TW", {"zh-hk", "zh_HK", "zh_hk"}},
      {"zh_TW", {"zh-Hant", "zh-tw", "zh_TW", "zh_tw"}},
  };
  std::map<std::string, std::string> table;
  for (const Group& group : groups) {
    for (const char* key : group.keys) table.emplace(key, group.code);  // never replaces
  }
  return table;
}

bool Find(const std::string& key, std::string& code) {
  const auto& table = GetOravoLanguageConversionTable();
  const auto found = table.find(key);
  if (found == table.end()) return false;
  code = found->second;
  return true;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The locale that names the messages' language: the first of LC_ALL,
// LC_MESSAGES and LANG that is set, without its ".codeset" and "@modifier".
std::string MessagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = Environment(name);
    if (!value.empty()) return value.substr(0, value.find_first_of(".@"));
  }
  return "";
}

// A locale name ("en_GB") as an RFC 1766 tag ("en-GB"); "" for C and POSIX.
std::string TagFromLocaleName(std::string name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "";
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

// The user's languages, most preferred first, as GLib lists them: the
// LANGUAGE list, else the messages locale, each name followed by its less
// specific variants ("he_IL.UTF-8", "he_IL", "he.UTF-8", "he"); then the
// messages locale's variants, which GLib leaves out when LANGUAGE is set.
std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> tags;
  const auto add = [&tags](const char* name) {
    const std::string tag = TagFromLocaleName(name);
    if (!tag.empty()) tags.push_back(tag);
  };
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) add(*name);
  const std::string messages = MessagesLocale();
  if (!messages.empty()) {
    gchar** variants = g_get_locale_variants(messages.c_str());
    for (gchar** variant = variants; *variant != nullptr; ++variant) add(*variant);
    g_strfreev(variants);
  }
  return tags;
}

// Arabic users of the Maghreb get the French page, other Arabic users the
// English one for the Emirates.
std::string ArabicLocaleCode() {
  const std::string current = MessagesLocale();
  for (const char* maghreb : {"ar_DZ", "ar_TN", "ar_MA"}) {
    if (strcasecmp(current.c_str(), maghreb) == 0) return "fr_MA";
  }
  return "en_AE";
}

}  // namespace

const std::map<std::string, std::string>& GetOravoLanguageConversionTable() {
  // Built once, thread-safely, on first use; only read afterwards.
  static const std::map<std::string, std::string> table = BuildConversionTable();
  return table;
}

bool Convert1766ToOravoLanguage(const std::string& tag, std::string& code) {
  std::string text = tag;
  if (Find(text, code)) return true;
  if (text.size() >= 8) {
    text.resize(7);
    if (Find(text, code)) return true;
  }
  if (text.size() >= 6) {
    text.resize(5);
    if (Find(text, code)) return true;
  }
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (Find(text, code)) return true;
  if (text.size() < 3) return false;
  text.resize(2);
  return Find(text, code);
}

namespace KIVOUtils {

bool LocalizationUtils::GetOSLocale(std::string& locale) {
  for (const std::string& tag : PreferredLanguages()) {
    if (strcasecmp(tag.c_str(), "ar") == 0) {
      locale = ArabicLocaleCode();
      break;
    }
    if (strcasecmp(tag.c_str(), "he") == 0) {
      locale = "en_IL";
      break;
    }
    if (Convert1766ToOravoLanguage(tag, locale)) break;
  }
  if (locale.empty()) locale = "en_US";
  return true;
}

}  // namespace KIVOUtils
