/*
 * Reads the compiled-in build settings and reports which are absent; a setting of nothing but
 * white space counts as absent.
 */
#include "privatecloud/PrivateCloudPins.h"

#include "PrivateCloudBuildSettings.h"

using namespace Qt::StringLiterals;

namespace {

bool isSet(const char16_t* value) { return !QString::fromUtf16(value).trimmed().isEmpty(); }

}  // namespace

QStringList PrivateCloudPins::missing()
{
    QStringList names;
    if (!isSet(PrivateCloudBuildSettings::intelRootSha256))
        names.append(u"Intel root certificate"_s);
    if (!isSet(PrivateCloudBuildSettings::quotingEnclaveMRSigner))
        names.append(u"quoting enclave signer"_s);
    if (!isSet(PrivateCloudBuildSettings::nvidiaRootSha256))
        names.append(u"NVIDIA root certificate"_s);
    // A blank signing key alone adds no name here: the built-in list must be blank as well.
    if (!isSet(PrivateCloudBuildSettings::listSigningKey)
        && QByteArray(PrivateCloudBuildSettings::builtInAllowlistJson).trimmed().isEmpty())
        names.append(u"accepted servers"_s);
    return names;
}

bool PrivateCloudPins::isConfigured() { return missing().isEmpty(); }

// missing() does not look at this setting, so isConfigured() can be true while this is empty.
QString PrivateCloudPins::relayBaseURL()
{
    return QString::fromUtf16(PrivateCloudBuildSettings::relayBaseUrl).trimmed();
}
