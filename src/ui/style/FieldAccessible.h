#pragma once

class QAccessibleInterface;
class QObject;

// A single-line field that shows what is typed (masked ones read as SecretField's), as Qt's own
// interface presents it, with its placeholder as its description only while it is empty. Qt 6.4
// reads the placeholder as a field's description whatever it holds, and Orca 43 read it after the
// text ("Service address text. http://127.0.0.1:8799/v1. https://your-server/v1."): an example of
// what to type that the field does not show once something is typed.
namespace FieldAccessible {

// The interface for `object` when it is a line edit that shows its text; none otherwise.
QAccessibleInterface* make(QObject* object);

}  // namespace FieldAccessible
