// Reading the updater's settings and the release server's manifest.
#include "manifest.hpp"

#include "webshell/update/updater.hpp"

namespace webshell::update {

namespace {

// Reads exactly `count` ASCII digits starting at `at` into `value` and returns false if the span
// runs past the text or holds any other character. For example, "2024-05" at 0 with count 4 gives
// 2024, and "20x4" fails. On failure `value` may hold a partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Callers must check that `month` is 1..12 first, because it indexes the table directly. The
// Gregorian leap rule gives February 29 days in 2000 and 2024 and 28 days in 1900 and 2023.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// A JSON null becomes an empty optional. Because `member` returns null for a missing key, an
// absent member is accepted the same way. Any non-string value is an error that names `key`.
Result<std::optional<std::string>> optional_string(const nlohmann::json& value, const char* key) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return make_error(std::string("\"") + key + "\" must be a string or null");
  return std::optional<std::string>(value.get<std::string>());
}

// Both values must be strings, and the URL must parse as absolute. The signature text is kept as
// it stands and is decoded later. `where` prefixes every message, e.g. "platform linux-x86_64: …".
Result<PlatformEntry> read_entry(const nlohmann::json& url, const nlohmann::json& signature,
                                 const std::string& where) {
  if (!url.is_string()) return make_error(where + ": \"url\" must be a string");
  if (!signature.is_string()) return make_error(where + ": \"signature\" must be a string");
  auto parsed = url::parse_url(url.get<std::string>());
  if (!parsed) return make_error(where + ": \"url\" is not an absolute URL");
  return PlatformEntry{std::move(*parsed), signature.get<std::string>()};
}

// Returns a reference to one shared static null when the key is missing, so callers see a missing
// key and an explicit null alike. The reference stays valid after the call.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json NONE;
  auto it = object.find(key);
  return it == object.end() ? NONE : *it;
}

// Searching resumes after the text just inserted, so a replacement that itself contains `from` is
// not scanned again and cannot loop forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// The layout is fixed: YYYY-MM-DD at 0..9, the separator at 10, hh:mm:ss at 11..18, then an
// optional fraction and a zone. Twenty characters is the shortest form, "YYYY-MM-DDThh:mm:ssZ".
// For "2024-05-01T12:30:00.5+08:00", the fraction ends at 21, the offset runs from 21 to 26, and
// 21 + 6 equals the length 27.
bool is_rfc3339_date_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  // full-date "T" partial-time
  if (t.size() < 20) return false;
  if (!digits(t, 0, 4, year) || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day)) {
    return false;
  }
  // The day is checked against the real calendar, so "2023-02-29" fails and "2024-02-29" passes.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (t[10] != 'T' && t[10] != 't') return false;
  if (!digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second)) {
    return false;
  }
  // A second of 60 is allowed so that a leap second is accepted.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    const std::size_t start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // A dot must be followed by at least one digit, so "…:00.Z" is rejected.
    if (i == start) return false;
  }
  // Text that ends right after the seconds or the fraction has no zone and is rejected.
  if (i >= t.size()) return false;
  if (t[i] == 'Z' || t[i] == 'z') return i + 1 == t.size();
  if (t[i] != '+' && t[i] != '-') return false;
  int off_hour, off_minute;
  // The length check comes before t[i + 3] is read; `digits` checks its own bounds.
  if (!digits(t, i + 1, 2, off_hour) || i + 3 >= t.size() || t[i + 3] != ':' ||
      !digits(t, i + 4, 2, off_minute)) {
    return false;
  }
  // The offset must end the text exactly, so anything after "+08:00" fails.
  return off_hour <= 23 && off_minute <= 59 && i + 6 == t.size();
}

// Each byte is encoded separately, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". "1.0.0+build" becomes
// "1.0.0%2Bbuild". Spaces, "/" and other printable ASCII characters are copied unchanged.
std::string encode_version_for_url(std::string_view version) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x1F || c == 0x7F || c == '+' || c > 0x7F) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// Each placeholder is replaced in both its percent-encoded and literal spelling, so the
// substitution works whichever form the stored text holds. Only the version is encoded; `target`
// and `arch` are inserted as given. The error message quotes the endpoint before substitution.
Result<url::Url> endpoint_request_url(const url::Url& endpoint, std::string_view current_version,
                                      std::string_view target, std::string_view arch) {
  std::string text = endpoint.href();
  const std::string version = encode_version_for_url(current_version);
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  auto url = url::parse_url(text);
  if (!url) {
    return make_error("the endpoint with its variables filled in is no URL: " + endpoint.href() + " (" +
                      url.error().message + ")");
  }
  return url;
}

// Built once on first use from the build constants, e.g. "linux-x86_64".
const std::string& updater_platform_key() {
  static const std::string key = std::string(TARGET) + "-" + std::string(ARCH);
  return key;
}

// The order matters: the insecure-transport flag is read before the endpoints because it decides
// whether a non-https endpoint is accepted. A missing or empty "endpoints" member leaves no
// endpoint and is an error. The pubkey is only required to be a string here; it is not decoded.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& value) {
  if (!value.is_object()) return make_error("the updater settings must be a JSON object");
  UpdaterSettings settings;

  const auto& insecure = member(value, "dangerousInsecureTransportProtocol");
  if (!insecure.is_null()) {
    if (!insecure.is_boolean()) return make_error("dangerousInsecureTransportProtocol must be a boolean");
    settings.dangerous_insecure_transport_protocol = insecure.get<bool>();
  }

  const auto& endpoints = member(value, "endpoints");
  if (!endpoints.is_null() && !endpoints.is_array()) return make_error("endpoints must be an array of URLs");
  if (endpoints.is_array()) {
    for (const auto& endpoint : endpoints) {
      if (!endpoint.is_string()) return make_error("endpoints must be an array of URLs");
      auto url = url::parse_url(endpoint.get<std::string>());
      if (!url) return make_error("the endpoint is not a URL: " + endpoint.get<std::string>());
      // With the flag set, any scheme passes, not only http.
      if (url->scheme != "https" && !settings.dangerous_insecure_transport_protocol) {
        return make_error("the endpoint must use https: " + endpoint.get<std::string>());
      }
      settings.endpoints.push_back(std::move(*url));
    }
  }
  if (settings.endpoints.empty()) return make_error("the updater has no endpoint");

  const auto& pubkey = member(value, "pubkey");
  if (!pubkey.is_string()) return make_error("the updater settings need the pubkey text");
  settings.pubkey = pubkey.get<std::string>();

  const auto& windows = member(value, "windows");
  if (!windows.is_null()) {
    if (!windows.is_object()) return make_error("windows must be an object");
    const auto& mode = member(windows, "installMode");
    if (!mode.is_null()) {
      // Comparing with a string is false for any non-string value, so a number or an object here
      // reaches the error below. The match is case-sensitive.
      if (mode == "basicUi") {
        settings.install_mode = InstallMode::BasicUi;
      } else if (mode == "quiet") {
        settings.install_mode = InstallMode::Quiet;
      } else if (mode == "passive") {
        settings.install_mode = InstallMode::Passive;
      } else {
        return make_error("installMode must be \"basicUi\", \"quiet\" or \"passive\"");
      }
    }
    const auto& args = member(windows, "installerArgs");
    if (!args.is_null()) {
      if (!args.is_array()) return make_error("installerArgs must be an array of texts");
      for (const auto& arg : args) {
        if (!arg.is_string()) return make_error("installerArgs must be an array of texts");
        settings.installer_args.push_back(arg.get<std::string>());
      }
    }
  }
  return settings;
}

// Two shapes are accepted. An array gives six positional values (version, notes, pub_date,
// platforms, url, signature). An object gives named members. The pointers point into `value` or at
// the shared null from `member`, so they stay valid while `value` lives.
Result<ReleaseManifest> read_release_manifest(const nlohmann::json& value) {
  const nlohmann::json* version_value;
  const nlohmann::json* notes_value;
  const nlohmann::json* date_value;
  const nlohmann::json* platforms_value;
  const nlohmann::json* url_value;
  const nlohmann::json* signature_value;
  if (value.is_array()) {
    if (value.size() != 6) return make_error("a manifest array holds exactly six values");
    version_value = &value[0];
    notes_value = &value[1];
    date_value = &value[2];
    platforms_value = &value[3];
    url_value = &value[4];
    signature_value = &value[5];
  } else if (value.is_object()) {
    const bool has_version = value.contains("version");
    const bool has_name = value.contains("name");
    if (has_version && has_name) return make_error("the manifest holds both \"version\" and \"name\"");
    // If neither key is present, this reads "version" as null, which then fails the string check
    // below.
    version_value = &member(value, has_name ? "name" : "version");
    notes_value = &member(value, "notes");
    date_value = &member(value, "pub_date");
    platforms_value = &member(value, "platforms");
    url_value = &member(value, "url");
    signature_value = &member(value, "signature");
  } else {
    return make_error("the manifest must be a JSON object or array");
  }

  ReleaseManifest manifest;
  if (!version_value->is_string()) return make_error("the manifest has no version text");
  // `version_text` views the string inside `value`. Every leading "v" is dropped, so "vv1.2.3" is
  // parsed and stored as "1.2.3".
  std::string_view version_text = version_value->get_ref<const std::string&>();
  while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
  auto version = parse_version(version_text);
  if (!version)
    return make_error("the manifest's version is not a semantic version: " + std::string(version_text));
  manifest.version_text = std::string(version_text);
  manifest.version = std::move(version).value();

  ASSIGN_OR_RETURN(manifest.notes, optional_string(*notes_value, "notes"));

  ASSIGN_OR_RETURN(manifest.pub_date, optional_string(*date_value, "pub_date"));
  if (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date)) {
    return make_error("the manifest's pub_date is not an RFC 3339 date-time: " + *manifest.pub_date);
  }

  // When "platforms" is present, the top-level url and signature are ignored. Otherwise those two
  // become the single entry and are required.
  if (!platforms_value->is_null()) {
    if (!platforms_value->is_object()) return make_error("\"platforms\" must be an object");
    std::map<std::string, PlatformEntry> platforms;
    for (const auto& [key, entry] : platforms_value->items()) {
      // The keys are stored as written; nothing here checks them against updater_platform_key().
      if (!entry.is_object()) return make_error("platform " + key + " must be an object");
      ASSIGN_OR_RETURN(PlatformEntry read,
                       read_entry(member(entry, "url"), member(entry, "signature"), "platform " + key));
      platforms.emplace(key, std::move(read));
    }
    manifest.platforms = std::move(platforms);
  } else {
    ASSIGN_OR_RETURN(manifest.single, read_entry(*url_value, *signature_value, "manifest"));
  }
  return manifest;
}

}  // namespace webshell::update
