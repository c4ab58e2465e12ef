/*
 * Checks a raw signature by rewriting it and the key into forms OpenSSL accepts. verify first
 * matches both lengths to the curve, then has rawToDer encode r and s as a DER sequence and
 * publicKey build a key object, and finally lets OpenSSL hash the message and decide. A step that
 * fails ends in false, so a caller can't tell a bad key from a wrong signature. Smart pointers
 * hold the OpenSSL objects, so early returns release them.
 */
#include "EcdsaSignature.h"

#include "privatecloud/OpenSslDeleter.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace EcdsaSignature {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM, OSSL_PARAM_free>>;

struct CurveInfo {
    const char* groupName;
    const EVP_MD* (*digest)();
    // Bytes in one coordinate and in one of r or s; the raw key and the raw signature are each
    // twice this long.
    qsizetype scalarSize;
};

CurveInfo infoOf(Curve curve)
{
    switch (curve) {
    case Curve::p256: return {"prime256v1", EVP_sha256, 32};
    case Curve::p384: return {"secp384r1", EVP_sha384, 48};
    }
    return {"prime256v1", EVP_sha256, 32};
}

// DER length octets: short form below 128, otherwise the long form with the fewest bytes.
void appendLength(QByteArray& out, qint64 length)
{
    if (length < 0x80) {
        out.append(char(length));
        return;
    }
    QByteArray bytes;
    // Bytes are taken lowest first and put in front, giving big-endian order: 300 becomes 01 2C,
    // written after 0x82, where the 2 counts the length bytes.
    for (qint64 rest = length; rest > 0; rest >>= 8)
        bytes.prepend(char(rest & 0xff));
    out.append(char(0x80 | bytes.size()));
    out.append(bytes);
}

// A DER INTEGER holding the unsigned big-endian value `magnitude`.
QByteArray derUnsignedInteger(QByteArrayView magnitude)
{
    qsizetype start = 0;
    // DER wants the shortest form, so leading zeros go: 00 00 80 is cut to 80, gets one zero back
    // for its high bit and ends as 02 02 00 80.
    while (start < magnitude.size() && magnitude[start] == 0)
        ++start;
    QByteArray content;
    if (start == magnitude.size()) {
        content.append('\0');  // zero is one zero byte
    } else {
        if (static_cast<unsigned char>(magnitude[start]) & 0x80)
            content.append('\0');  // keeps the value positive
        content.append(magnitude.sliced(start));
    }
    QByteArray out;
    out.append(char(0x02));
    appendLength(out, content.size());
    out.append(content);
    return out;
}

// The public key as an OpenSSL key on the named curve; null when the bytes are not a point on it.
PkeyPtr publicKey(const CurveInfo& info, QByteArrayView publicKeyXY)
{
    QByteArray point;
    point.reserve(publicKeyXY.size() + 1);
    point.append(char(0x04));  // uncompressed point
    point.append(publicKeyXY);

    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    // The builder keeps only pointers to the pushed data, so `point` must live until
    // OSSL_PARAM_BLD_to_param has copied it.
    if (!builder
        || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, info.groupName, 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                            size_t(point.size())) != 1)
        return {};
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        return {};
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return {};
    PkeyPtr key(made);

    // An explicit check that the point lies on the curve and is not the point at infinity.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return {};
    return key;
}

}  // namespace

std::optional<QByteArray> rawToDer(QByteArrayView rawSignature)
{
    if (rawSignature.isEmpty() || rawSignature.size() % 2 != 0)
        return std::nullopt;
    const qsizetype half = rawSignature.size() / 2;
    // r and s are encoded apart, so their lengths may differ: raw 01 80 gives 02 01 01 and 02 02
    // 00 80, 7 bytes inside the sequence.
    const QByteArray body = derUnsignedInteger(rawSignature.first(half)) + derUnsignedInteger(rawSignature.sliced(half));
    QByteArray out;
    out.append(char(0x30));  // SEQUENCE
    appendLength(out, body.size());
    out.append(body);
    return out;
}

bool verify(Curve curve, QByteArrayView publicKeyXY, QByteArrayView message, QByteArrayView rawSignature)
{
    const CurveInfo info = infoOf(curve);
    // 64 bytes for p256 and 96 for p384. With the exact length known, the split in half falls
    // between r and s.
    if (publicKeyXY.size() != 2 * info.scalarSize || rawSignature.size() != 2 * info.scalarSize)
        return false;
    const std::optional<QByteArray> der = rawToDer(rawSignature);
    if (!der)
        return false;
    const PkeyPtr key = publicKey(info, publicKeyXY);
    if (!key)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, info.digest(), nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; 0 is a mismatch and other values are errors, which a plain conversion
    // to bool would turn into true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der->constData()), size_t(der->size()),
                            reinterpret_cast<const unsigned char*>(message.data()), size_t(message.size()))
        == 1;
}

}  // namespace EcdsaSignature
