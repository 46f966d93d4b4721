#pragma once
// The poppler part of StillImage: PDF documents opened and pages drawn. poppler maps a dozen
// libraries of its own and few shows have a PDF cue, so this part is the module library
// libkavio-pdf.so (KavioModule.h), loaded by StillImage with the first PDF; it needs nothing of
// the program's code.

#include <QImage>
#include <QString>

#include <cstdint>

// The page count of a PDF file; 0 when the document cannot be opened (a locked one included).
using PdfPageCountFunction = std::uint64_t (*)(const QString& path);
// Draws page `page` (1-based) as StillImage::renderPdfPage describes, into *picture
// (ARGB32_Premultiplied, opaque white under the page). *pageCount gets the document's page count,
// 0 when it cannot be opened. False, with a sentence in *error, on failure.
using PdfPageRenderFunction = bool (*)(const QString& path, std::uint64_t page, int maxLongestSide, QImage* picture,
                                       std::uint64_t* pageCount, QString* error);

inline constexpr const char* kPdfPagesModule = "libkavio-pdf.so";
inline constexpr const char* kPdfPageCountFunction = "kavioPdfPageCount";
inline constexpr const char* kPdfPageRenderFunction = "kavioRenderPdfPage";
