#include "agent/SystemPromptStore.h"

#include "agent/MemoryStore.h"
#include "store/LocalDataVault.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

QString SystemPromptStore::fileName() { return u"instructions.txt"_s; }

SystemPromptStore::SystemPromptStore(SettingsStore& settings, const std::optional<QString>& file, QObject* parent)
    : QObject(parent),
      m_settings(&settings),
      m_file(file.value_or(QDir(MemoryStore::defaultDirectory()).filePath(fileName())))
{
    load();
    migrateFromDefaults();
}

void SystemPromptStore::setPrompt(const QString& prompt)
{
    if (m_prompt == prompt)
        return;
    m_prompt = prompt;
    Q_EMIT promptChanged(prompt);
}

void SystemPromptStore::setLoadFailed(bool failed)
{
    if (m_loadFailed == failed)
        return;
    m_loadFailed = failed;
    Q_EMIT loadFailedChanged(failed);
}

void SystemPromptStore::load()
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    const std::optional<QByteArray> plain = openSealedFileIfSealed(bytes, LocalDataVault::keychain(),
                                                                   QString::fromUtf16(LocalDataVault::keyAccount));
    if (!plain) {
        setLoadFailed(true);
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*plain);
    if (decoder.hasError()) {
        setLoadFailed(true);
        return;
    }
    setPrompt(text);
}

void SystemPromptStore::migrateFromDefaults() {}

void SystemPromptStore::clear()
{
    setPrompt(QString());
    if (!m_loadFailed)
        QFile::remove(m_file);
}
