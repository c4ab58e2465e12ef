#pragma once

#include <QtCore/QString>

namespace Bench {

// A realistic assistant reply of `length` characters: sections of prose with inline marks,
// headings, lists and quotes, with three code blocks, two tables, a stats card and a chart card
// spread through it.
QString realisticReply(qsizetype length);

}  // namespace Bench
