#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QSize>

#include <optional>

// The sizes a HEIF file states for the images it is built from, read from its boxes without
// decoding anything: each image's size property ("ispe"), and the canvas that each grid ("grid")
// and overlay ("iovl") item's own description gives. A picture's header may state one size while
// the grid it is made of describes a far larger canvas, and the decoder allocates that canvas
// before the decoded size can be seen; these are the sizes to check first.
//
// Every box a decoder might take is read: each "meta" box, each item-location and item-information
// box inside it, each location of an item, so that no reading of the file can give a size left
// out here. Any thread; nothing is kept between calls.
namespace HeifItemSizes {

// Every stated size in the order found, duplicates kept; a side beyond the range of int counts
// as the largest int. Nothing when the file's boxes cannot be read (a box that runs past its
// container, an item-location box that ends early, no "meta" box at all).
std::optional<QList<QSize>> read(QByteArrayView file);

}  // namespace HeifItemSizes
