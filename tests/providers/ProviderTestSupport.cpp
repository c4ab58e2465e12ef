/*
 * Loads a named JSON golden file for a test; a missing or unparsable file fails the running test,
 * but the null document is still returned.
 */
#include "ProviderTestSupport.h"

#include "BuildPaths.h"

namespace ProviderTest {

QJsonDocument golden(const QString& name)
{
    QFile file(QStringLiteral(PROVIDERS_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing golden file " << name.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isNull())
        ADD_FAILURE() << "unreadable golden file " << name.toStdString();
    return document;
}

}  // namespace ProviderTest
