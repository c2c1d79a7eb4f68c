/*
 * XORs bytes with a fixed one-byte key, with a Base64 layer around it for preferences. XOR is its
 * own inverse, so encode and decode share xorBytes and the same key: "{" (0x7B) becomes 0x21 and
 * 0x21 becomes "{" again.
 */
#include "Encrypt/LdXorCodec.h"

static_assert(LdXorCodec::kPreferenceKey != LdXorCodec::kLogKey, "the two scrambles use different keys");
static_assert((LdXorCodec::kLogKey ^ 0x0A) == 0xFF, "no UTF-8 byte may scramble to a line feed");

namespace {
QByteArray xorBytes(const QByteArray& in, unsigned char key)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    for (int i = 0; i < in.size(); ++i)
        out[i] = char(static_cast<unsigned char>(in[i]) ^ key);
    return out;
}
} // namespace

int LdXorCodec::encode(QByteArray& out, const QByteArray& in)
{
    if (in.isEmpty()) {
        out.clear();
        return -1;
    }
    out = xorBytes(in, kPreferenceKey).toBase64();
    return 0;
}

int LdXorCodec::decode(QByteArray& out, const QByteArray& in)
{
    if (in.isEmpty()) {
        out.clear();
        return -1;
    }
    // fromBase64 skips characters outside its alphabet, so damaged input still returns 0 and the
    // caller must check the decoded content itself.
    out = xorBytes(QByteArray::fromBase64(in), kPreferenceKey);
    return 0;
}

int LdXorCodec::scrambleLogLine(QByteArray& out, const QByteArray& in)
{
    // Unlike encode and decode, an empty input leaves out as it was.
    if (in.isEmpty())
        return -1;
    out = xorBytes(in, kLogKey);
    return 0;
}
