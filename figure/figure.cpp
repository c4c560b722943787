// Figure files: the format from the file name, the cairo surface of each
// format, and the whole file collected in memory so that the caller writes
// it in one go (no half-written figure is ever left behind). cairo writes
// SVG and PDF; PNG pixels go to encodePng.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "figure/figure.h"
#include "version.h"

namespace sorvane {

namespace {

// SVG and PDF pages show the pixel layout at 200 pixels per inch.
constexpr double pointsPerPixel = 72.0 / 200.0;

struct SurfaceDeleter {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// The pixels of a PNG figure, 6.4 MB at the default size, are first touched
// by pixman clearing the surface: in 4 KiB pages that is some 1 600 page
// faults, over half of a figure run's. Large images are therefore mappings
// of their own, aligned to 2 MiB and offered to transparent huge pages,
// which the kernel faults in 2 MiB at a time. Where madvise is refused the
// mapping still works in small pages; where mmap fails, cairo allocates the
// pixels itself.
constexpr std::size_t hugePage = std::size_t{2} << 20;

// A mapping the image surface on it unmaps when cairo destroys the surface,
// which may be after the drawing's last reference (a page's snapshot).
struct Mapping {
    void *data;
    std::size_t size;  // bytes
};
const cairo_user_data_key_t mappingKey = {};

void unmap(void *mapping) {
    const Mapping *m = static_cast<const Mapping *>(mapping);
    munmap(m->data, m->size);
    delete m;
}

// At least bytes of zeros at a 2 MiB boundary, or data nullptr. The mapping
// is made one huge page longer and its unaligned ends returned.
Mapping mapPixels(std::size_t bytes) {
    const std::size_t size = (bytes + hugePage - 1) / hugePage * hugePage;
    void *mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (mapped == MAP_FAILED) return {nullptr, 0};
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start) munmap(mapped, aligned - start);
    if (start + hugePage > aligned)
        munmap(reinterpret_cast<void *>(aligned + size), start + hugePage - aligned);
    void *data = reinterpret_cast<void *>(aligned);
    madvise(data, size, MADV_HUGEPAGE);  // small pages when refused
    return {data, size};
}

// The time a reproducible build stands for, from SOURCE_DATE_EPOCH (whole
// seconds since 1970 UTC, reproducible-builds.org), as the ISO 8601 text
// cairo takes for a PDF's dates; "" when the variable is unset or is not
// such a number, and cairo then writes the time of the run.
std::string sourceDate() {
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || *text < '0' || *text > '9') return "";
    char *end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds > 253402300799LL) return "";  // past 9999
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!gmtime_r(&time, &utc)) return "";
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return date;
}
// cairo's stream writer: appends to the std::string behind closure. It runs
// inside cairo, so it reports failure by status instead of throwing.
cairo_status_t appendBytes(void *closure, const unsigned char *data, unsigned int length) {
    try {
        static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc &) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("Cannot draw the figure: ") +
                                 cairo_status_to_string(status));
}

bool finiteRange(double low, double high) {
    return std::isfinite(low) && std::isfinite(high) && low < high;
}

std::string pointsText(int pixels) {
    return formatGeneral(pixels * pointsPerPixel);
}

// cairo keeps its fonts in caches shared by the whole process: recently
// used scaled fonts outlive the figure that made them and are destroyed by
// whichever thread next evicts them, glyph pages of every font share one
// cache, and the FreeType back end finds its fonts by the address of their
// FT_Face. With dozens of threads drawing text at once that machinery has
// left every worker waiting on one of its mutexes, so all of a figure's
// cairo work runs under this lock. It is taken before any cairo call and
// nothing cairo calls back takes it, so it always comes first in any chain
// of locks and cannot deadlock with cairo's own; a process that draws no
// figures never takes it. The lock is process-wide because the caches are.
std::mutex &cairoFontLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

cairo_surface_t *imageSurface(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // Smaller images would leave most of a huge page unused.
    const Mapping mapping = stride > 0 && height > 0 && bytes >= hugePage ? mapPixels(bytes)
                                                                          : Mapping{nullptr, 0};
    if (!mapping.data) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_t *surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char *>(mapping.data), CAIRO_FORMAT_RGB24, width, height, stride);
    Mapping *owned = new (std::nothrow) Mapping(mapping);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || !owned ||
        cairo_surface_set_user_data(surface, &mappingKey, owned, unmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        delete owned;
        munmap(mapping.data, mapping.size);
        return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    return surface;
}

FigureFormat figureFormat(const std::string &path) {
    const std::string name = baseName(path);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : lowerCase(name.substr(dot + 1));
    if (extension == "png") return FigureFormat::Png;
    if (extension == "svg") return FigureFormat::Svg;
    if (extension == "pdf") return FigureFormat::Pdf;
    throw std::runtime_error("Figure file name must end in .png, .svg or .pdf: " + path);
}

std::string figureSizeText(const FigureOptions &options) {
    if (options.format == FigureFormat::Png)
        return std::to_string(options.width) + "x" + std::to_string(options.height) + " pixels";
    return pointsText(options.width) + "x" + pointsText(options.height) + " points";
}

namespace {

// The surface of the format, one of the two drawings on it, the whole file.
std::string renderSurface(const FigureOptions &options, const std::string &title,
                          const FigureInput *record, const CompositeFigureInput *composite,
                          const InversionFigureInput *inversion = nullptr) {
    if (options.width < minFigureSide || options.width > maxFigureSide ||
        options.height < minFigureSide || options.height > maxFigureSide)
        throw std::runtime_error("Figure size must be between " + std::to_string(minFigureSide) +
                                 " and " + std::to_string(maxFigureSide) + " pixels per side");
    std::unique_lock<std::mutex> fonts(cairoFontLock());
    std::string out;
    const double width = options.format == FigureFormat::Png ? options.width
                                                             : options.width * pointsPerPixel;
    const double height = options.format == FigureFormat::Png ? options.height
                                                              : options.height * pointsPerPixel;
    Surface surface;
    switch (options.format) {
    case FigureFormat::Png: surface.reset(imageSurface(options.width, options.height)); break;
    case FigureFormat::Svg:
        surface.reset(cairo_svg_surface_create_for_stream(appendBytes, &out, width, height));
        break;
    case FigureFormat::Pdf:
        surface.reset(cairo_pdf_surface_create_for_stream(appendBytes, &out, width, height));
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE,
                                       validUtf8(title).c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, programVersion);
        if (const std::string date = sourceDate(); !date.empty()) {
            cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
            cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
        }
        break;
    }
    check(cairo_surface_status(surface.get()));
    {
        Context cr(cairo_create(surface.get()));
        if (record)
            drawFigure(cr.get(), *record, options, width, height);
        else if (inversion)
            drawInversionFigure(cr.get(), *inversion, options, width, height);
        else
            drawCompositeFigure(cr.get(), *composite, options, width, height);
        check(cairo_status(cr.get()));
    }
    if (options.format == FigureFormat::Png) {
        cairo_surface_flush(surface.get());
        // The text is drawn and the context with its fonts is gone: the
        // pixels are the figure's own.
        fonts.unlock();
        out = encodePng(
            reinterpret_cast<const std::uint32_t *>(cairo_image_surface_get_data(surface.get())),
            options.width, options.height,
            static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())) /
                sizeof(std::uint32_t));
    }
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()));
    return out;
}

}  // namespace

std::string renderFigure(const FigureInput &input, const FigureOptions &options) {
    const Dispersion &dispersion = input.analysis.dispersion;
    if (options.width >= minFigureSide && options.width <= maxFigureSide &&
        options.height >= minFigureSide && options.height <= maxFigureSide &&
        (!finiteRange(dispersion.fmin, dispersion.fmax) ||
         !finiteRange(dispersion.vmin, dispersion.vmax)))
        throw std::runtime_error("Invalid frequency or velocity limits");
    return renderSurface(options, "Dispersion of " + input.fileName, &input, nullptr);
}

std::string renderCompositeFigure(const CompositeFigureInput &input, const FigureOptions &options) {
    return renderSurface(options, "Composite dispersion curve", nullptr, &input);
}

std::string renderInversionFigure(const InversionFigureInput &input, const FigureOptions &options) {
    return renderSurface(options, "Inversion of " + input.name, nullptr, nullptr, &input);
}

}  // namespace sorvane
