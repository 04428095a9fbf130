#pragma once
// Decoding a JPEG picture straight into a picture of another size, scaled by nearest neighbour:
// whole rows and columns are dropped or repeated, never filtered, and the aspect is not kept.

#include "NearestSource.h"
#include "jpeg/JpegPlaneDecoder.h"
#include "jpeg/JpegImage.h"

#include <QImage>

// Decodes image into target, a Format_ARGB32_Premultiplied picture, scaled to the target's size;
// each decoded row is stretched into the target rows it maps to, as opaque pixels, and the file
// is then read to its end. Throws EJPEG on a fatal error: target then keeps the rows written
// before it, and the rest are made transparent. bandMemory: as JpegDecoder's, kept by a caller
// that decodes picture after picture.
void DecodeStretched(const TJPEGImage& image, QImage& target, JpegPlaneDecoder::BandMemory* bandMemory = nullptr);
