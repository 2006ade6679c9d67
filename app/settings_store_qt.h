// SPDX-License-Identifier: MIT
// The settings store on Linux: an INI file read through QSettings and written whole, at
// $XDG_CONFIG_HOME/Quillon/Swingarm3.conf, with the same five names as on Windows and the
// chosen device's name beside them.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/replace_file_posix.h"
#include "app/settings.h"

class QSettings;

// Where the settings of organisation "Quillon", application "Swingarm3" live for this user.
QString SettingsFilePath();

// A stored value is an integer from -2147483648 to 4294967295 (decimal); its 32 bits are the
// value modulo 2^32. Anything else counts as a value longer than 4 bytes: false.
bool ParseSettingValue(const QString& text, uint32_t* bits);

// `text` as the value of an INI line that QSettings reads back as exactly `text`: in quotes,
// with '\\', '"' and control characters escaped and a leading '@' doubled.
QByteArray QuoteSettingText(const std::string& text);

class QtSettingsStore final : public SettingsStore {
 public:
  // `calls`: how the new file's bytes reach the disk (tests inject failures there).
  explicit QtSettingsStore(QString filePath,
                           const FileWriteCalls& calls = SystemFileWriteCalls());
  ~QtSettingsStore() override;

  bool OpenForQuery() override;
  bool QueryValue(const char* name, uint8_t data[4]) override;
  void CloseQuery() override;
  bool OpenForWrite() override;
  void WriteValue(const char* name, uint32_t value) override;
  // Text values; what is not a single piece of text (a list, a typed value) counts as missing.
  bool QueryText(const char* name, std::string* text) override;
  void WriteText(const char* name, const std::string& text) override;
  // Writes a new file next to the old one (or its link's target) and renames it over, so a
  // crash, a full disk or an I/O error never leaves a truncated file behind: on a failure the
  // old file stays as it was and one line on stderr names the file and the reason.
  void CloseWrite() override;

 private:
  QString path_;
  const FileWriteCalls& calls_;
  std::unique_ptr<QSettings> settings_;  // while open for query
  QByteArray pending_;                   // the new file's contents, while open for write
  bool writing_ = false;
};
