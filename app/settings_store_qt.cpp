// SPDX-License-Identifier: MIT
#include "app/settings_store_qt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "core/diagnostics.h"

namespace {

constexpr char kOrganisationDir[] = "Quillon";
constexpr char kSettingsFileName[] = "Swingarm3.conf";

constexpr long long kLowestValue = std::numeric_limits<int32_t>::min();
constexpr long long kHighestValue = std::numeric_limits<uint32_t>::max();

// The window position reads better signed in the file; the other fields are unsigned.
bool IsSignedField(const char* name) {
  return std::strcmp(name, "xpos") == 0 || std::strcmp(name, "ypos") == 0;
}

QString FormatValue(const char* name, uint32_t bits) {
  if (IsSignedField(name)) {
    int32_t value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return QString::number(value);
  }
  return QString::number(bits);
}

void ReportUnwritable(const QString& path, const std::string& reason) {
  ReportDiagnostic("cannot write the settings file " + path.toStdString() + ": " + reason);
}

// Why the folder could not be made, judged from its nearest existing ancestor (mkpath keeps no
// error of its own).
std::string FolderFailureReason(const QString& folder) {
  QFileInfo ancestor(folder);
  while (!ancestor.exists() && !ancestor.isRoot()) ancestor.setFile(ancestor.absolutePath());
  if (!ancestor.isDir()) return std::strerror(ENOTDIR);
  if (!ancestor.isWritable()) return std::strerror(EACCES);
  return "cannot create its folder";
}

// Why an existing entry at the settings path is left alone.
std::string RefusalReason(const QFileInfo& file) {
  if (file.isDir()) return std::strerror(EISDIR);
  if (!file.isFile()) return "not a regular file";
  return std::strerror(EACCES);
}

}  // namespace

QString SettingsFilePath() {
  const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return configDir + QLatin1Char('/') + QLatin1String(kOrganisationDir) + QLatin1Char('/') +
         QLatin1String(kSettingsFileName);
}

bool ParseSettingValue(const QString& text, uint32_t* bits) {
  bool ok = false;
  const long long value = text.trimmed().toLongLong(&ok, 10);
  if (!ok || value < kLowestValue || value > kHighestValue) return false;
  *bits = static_cast<uint32_t>(static_cast<unsigned long long>(value));
  return true;
}

QByteArray QuoteSettingText(const std::string& text) {
  static const char kHexDigits[] = "0123456789abcdef";
  static const char kByteOrderMark[] = "\xef\xbb\xbf";  // U+FEFF in UTF-8
  QByteArray quoted = "\"";
  // QSettings reads a value that starts with '@' as a typed one ("@Variant(...)"); "@@" is '@'.
  if (!text.empty() && text[0] == '@') quoted += '@';
  bool afterHexEscape = false;  // QSettings reads every hex digit that follows "\x"
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool hexDigit = std::isxdigit(byte) != 0;
    if (text.compare(i, sizeof kByteOrderMark - 1, kByteOrderMark) == 0) {
      // QSettings drops a byte order mark that begins a run of plain text: written as its
      // code, it reads back.
      quoted += "\\xfeff";
      i += sizeof kByteOrderMark - 2;
      afterHexEscape = true;
    } else if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
      afterHexEscape = false;
    } else if (byte < 0x20 || byte == 0x7f || (afterHexEscape && hexDigit)) {
      quoted += "\\x";
      quoted += kHexDigits[byte >> 4];
      quoted += kHexDigits[byte & 0xf];
      afterHexEscape = true;
    } else {
      quoted += c;  // UTF-8 as it is: QSettings reads its files as UTF-8
      afterHexEscape = false;
    }
  }
  quoted += '"';
  return quoted;
}

QtSettingsStore::QtSettingsStore(QString filePath, const FileWriteCalls& calls)
    : path_(std::move(filePath)), calls_(calls) {}

QtSettingsStore::~QtSettingsStore() = default;

bool QtSettingsStore::OpenForQuery() {
  const QFileInfo file(path_);
  if (!file.isFile() || !file.isReadable()) return false;  // first run, or not ours to read
  settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
  // A format error (a broken line, a byte-order mark) still leaves every readable value.
  if (settings_->status() == QSettings::AccessError) {
    settings_.reset();
    return false;
  }
  return true;
}

bool QtSettingsStore::QueryValue(const char* name, uint8_t data[4]) {
  if (settings_ == nullptr) return false;
  const QVariant value = settings_->value(QLatin1String(name));
  // Lists and typed values (@Variant, @ByteArray) are not numbers of 4 bytes.
  if (value.typeId() != QMetaType::QString) return false;
  uint32_t bits = 0;
  if (!ParseSettingValue(value.toString(), &bits)) return false;
  std::memcpy(data, &bits, sizeof bits);
  return true;
}

bool QtSettingsStore::QueryText(const char* name, std::string* text) {
  if (settings_ == nullptr) return false;
  const QVariant value = settings_->value(QLatin1String(name));
  if (value.typeId() != QMetaType::QString) return false;
  *text = value.toString().toStdString();
  return true;
}

void QtSettingsStore::CloseQuery() { settings_.reset(); }

bool QtSettingsStore::OpenForWrite() {
  const QFileInfo file(path_);
  if (!QDir().mkpath(file.absolutePath())) {
    ReportUnwritable(path_, FolderFailureReason(file.absolutePath()));
    return false;
  }
  // Something we may not read or write, or that is not a file, is left alone rather than
  // replaced; a file with a format error is written anew, cleanly.
  if (file.exists() && (!file.isFile() || !file.isReadable() || !file.isWritable())) {
    ReportUnwritable(path_, RefusalReason(file));
    return false;
  }
  pending_ = QByteArrayLiteral("[General]\n");
  writing_ = true;
  return true;
}

void QtSettingsStore::WriteValue(const char* name, uint32_t value) {
  if (!writing_) return;
  pending_ += QByteArray(name) + '=' + FormatValue(name, value).toLatin1() + '\n';
}

void QtSettingsStore::WriteText(const char* name, const std::string& text) {
  if (!writing_) return;
  pending_ += QByteArray(name) + '=' + QuoteSettingText(text) + '\n';
}

// A file of our own rather than QSettings::sync: QSettings serialises writers with a lock file,
// and a lock left empty by a process killed while saving makes every later save wait half a
// minute; only one meter runs per user, so there is no other writer to wait for. Not QSaveFile
// either: with O_TMPFILE (Qt 6.4) it links a file whose write failed for lack of space over the
// old one and reports success.
void QtSettingsStore::CloseWrite() {
  if (!writing_) return;
  writing_ = false;
  std::string reason;
  if (!ReplaceFileContents(QFile::encodeName(path_).toStdString(), pending_.toStdString(),
                           &reason, calls_)) {
    ReportUnwritable(path_, reason);
  }
}
