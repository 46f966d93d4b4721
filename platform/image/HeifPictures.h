#pragma once
// The libheif part of StillImage: HEIF and HEIC files opened and decoded. libheif maps the HEVC
// and AV1 codec libraries (x265, libde265, aom, dav1d) and few shows have such a still, so this
// part is the module library libkavio-heif.so (KavioModule.h), loaded by StillImage with the
// first HEIF file; it needs nothing of the program's code.

#include <QImage>
#include <QSize>
#include <QString>

// The size of the file's primary picture. False, with a sentence in *error, when the file
// cannot be opened.
using HeifSizeFunction = bool (*)(const QString& path, QSize* size, QString* error);
// Decodes the file's primary picture into *picture (RGBA8888, full size); *hasAlpha and
// *bitsPerSample as the file stores it. False, with a sentence in *error, on failure.
using HeifReadFunction = bool (*)(const QString& path, QImage* picture, bool* hasAlpha, int* bitsPerSample,
                                  QString* error);

inline constexpr const char* kHeifPicturesModule = "libkavio-heif.so";
inline constexpr const char* kHeifSizeFunction = "kavioHeifSize";
inline constexpr const char* kHeifReadFunction = "kavioReadHeif";
