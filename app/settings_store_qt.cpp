#include "app/settings_store_qt.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <cstring>
#include <limits>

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

QtSettingsStore::QtSettingsStore(QString filePath) : path_(std::move(filePath)) {}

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

void QtSettingsStore::CloseQuery() { settings_.reset(); }

bool QtSettingsStore::OpenForWrite() {
  const QString dir = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(dir)) return false;
  settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
  // A file QSettings cannot read (no permission, not a file) is left alone rather than
  // replaced; one with a format error is written anew, cleanly.
  if (settings_->status() == QSettings::AccessError || !settings_->isWritable()) {
    settings_.reset();
    return false;
  }
  return true;
}

void QtSettingsStore::WriteValue(const char* name, uint32_t value) {
  if (settings_ == nullptr) return;
  settings_->setValue(QLatin1String(name), FormatValue(name, value));
}

void QtSettingsStore::CloseWrite() {
  if (settings_ == nullptr) return;
  settings_->sync();  // a failed write leaves the old file as it was; nothing more to do
  settings_.reset();
}
