/*
 * Picks a start-up failure text by the language of the locale variables and prints it to standard
 * error, ending it with exactly one line break.
 */
#include "startup_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace img {

bool localeIsJapanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // The first non-empty variable decides, even against a later one: LC_ALL=C with LANG=ja_JP
    // gives false. The character after "ja" is checked so that a longer language code does not
    // match.
    if (v && *v)
      return std::strncmp(v, "ja", 2) == 0 &&
             (v[2] == '\0' || v[2] == '_' || v[2] == '.' || v[2] == '@');
  }
  return false;
}

const char* startupText(StartupMessage id, bool japanese) {
  if (id == StartupMessage::initializationFailed)
    return japanese ? "QuickTime の初期化に失敗しました。" : "QuickTime initialization failed.";
  return japanese ? "QuickTime の静止画コンポーネントがインストールされていません。\n"
                    "QuickTime アップデータで追加インストールするか、\n"
                    "QuickTime を完全インストールで再インストールしてください。\n"
                  : "The QuickTime Still Image component is not installed.\n"
                    "Please additional installation by QuickTime Updater,\n"
                    "or re-install QuickTime as Full Install option.\n";
}

void reportStartupFailure(StartupMessage id) {
  const char* text = startupText(id, localeIsJapanese());
  size_t n = std::strlen(text);
  std::fputs(text, stderr);
  // The initialization texts have no final line break, while the exporter texts bring their own.
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

}  // namespace img
