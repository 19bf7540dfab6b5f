/* The flat interface of the PDF kit: plain C functions over opaque document handles, so that nothing of
 * the kit's own types or exceptions crosses into the rest of the program. The rendering code reaches it
 * through the C++ binding in ostrel/document.h; nothing else calls it.
 *
 * On macOS the kit behind these functions was Xpdf; here it is libpoppler (its PDFDoc and PSOutputDev,
 * the same code lineage and the same PostScript layout). What differs from the original kit:
 * - xpdf_version answers the engine's own version text;
 * - the engine has no gray PostScript levels: Level2Gray and Level3Gray are its levels 2 and 3 written
 *   through a device of ours that hands every colour, image and rasterised page to its writer as
 *   DeviceGray (gray_device.h);
 * - the engine keeps paper size, level and mode per conversion, so the process-wide values live here;
 * - output goes through our own writer, so that a failed write fails the conversion and an output path
 *   is only ever a file (the engine would read "-" as standard output and "|cmd" as a command).
 *
 * Process-wide state (paper size, level, output mode, the engine's global settings) is shared by every
 * thread and takes no lock: a caller that converts from several threads holds the binding's lock from
 * the first setter to the end of the conversion. Every function catches the engine's out-of-memory and
 * other exceptions and answers a plain result instead.
 *
 * Pages count from 1. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XpdfDocument XpdfDocument;

/* The engine's document error codes, and ours from 1001. */
enum {
    XPDF_OK = 0,
    XPDF_ERR_OPEN_FILE = 1,
    XPDF_ERR_BAD_CATALOG = 2,
    XPDF_ERR_DAMAGED = 3,
    XPDF_ERR_ENCRYPTED = 4,
    XPDF_ERR_HIGHLIGHT_FILE = 5,
    XPDF_ERR_BAD_PRINTER = 6,
    XPDF_ERR_PRINTING = 7,
    XPDF_ERR_PERMISSION = 8,
    XPDF_ERR_BAD_PAGE_NUM = 9,
    XPDF_ERR_FILE_IO = 10,
    XPDF_ERR_NO_HANDLE = 1001,
    XPDF_ERR_OUT_OF_MEMORY = 1002,
    XPDF_ERR_BUSY = 1003,
    XPDF_ERR_BAD_ARG = 1004
};

/* Creates the engine's global settings once; later calls do nothing. No configuration file is read (the
 * argument is accepted and ignored), error messages are quiet, the base fonts are set up. The setters
 * and the two open functions call it first. */
void xpdf_init(const char* config_file);

/* The engine's version text, static. */
const char* xpdf_version(void);

/* The PostScript paper: "match" (each page its own size) or one of "letter", "legal", "A4", "A3".
 * 1 when the name is known; an unknown name changes nothing and answers 0. */
int xpdf_set_ps_paper_size(const char* name);
/* The PostScript paper in points. */
void xpdf_set_ps_paper_dimensions(int width, int height);
/* The output mode of later conversions: 0 PostScript, 1 EPS, 2 form; others are ignored. */
void xpdf_set_ps_mode(int mode);
/* The PostScript level, by the kit's numbering: 0 Level1, 1 Level1Sep, 2 Level2, 3 Level2Gray, 4
 * Level2Sep, 5 Level3, 6 Level3Gray, 7 Level3Sep; others are ignored. */
void xpdf_set_ps_level(int level);

/* Opens the PDF at `path`. XPDF_OK and the handle, or the error code with *out set to null. */
int xpdf_open(const char* path, XpdfDocument** out);
/* The same with a password that serves as both owner and user password (none when null). */
int xpdf_open_with_password(const char* path, const char* password, XpdfDocument** out);
/* Frees the handle and its document; null is allowed. */
void xpdf_close(XpdfDocument* document);

/* The number of pages; -1 for no handle. */
int xpdf_page_count(XpdfDocument* document);
/* The crop box's width (right minus left) and height (top minus bottom) of a page, and its rotation in
 * degrees; 0 for a page outside 1 .. page count or no handle. */
double xpdf_page_crop_width(XpdfDocument* document, int page);
double xpdf_page_crop_height(XpdfDocument* document, int page);
int xpdf_page_rotation(XpdfDocument* document, int page);

/* Converts pages first .. last into a PostScript file at `path` (created or truncated, mode 0600) with
 * the paper size, level and mode set last; 1 on success, 0 on any failure. Refused (0) when the document
 * does not allow printing (its permissions, the owner password not being ignored). A first page of 0 or
 * less counts as 1; a last page below the first, or beyond the page count, counts as the page count; a
 * first page beyond the page count leaves nothing to convert and fails. */
int xpdf_convert_to_ps(XpdfDocument* document, int first, int last, const char* path);

#ifdef __cplusplus
}
#endif
