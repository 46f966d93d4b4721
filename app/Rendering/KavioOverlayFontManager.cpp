/*
 * Answers which fonts, sizes, paddings and colours captions and the cue time overlay use. Most
 * answers are worked out from the user defaults on each call, so a changed setting shows at the
 * next query with nothing to refresh. Size and colour tags become an index into small tables, and
 * output sizes also scale with the render height. SharedColor lets a colour be read on one thread
 * while another writes it, without a lock.
 */
#include "Rendering/KavioOverlayFontManager.h"

#include "Support/KavioDoublesNearlyEqual.h"
#include "Support/KavioFonts.h"
#include "Log.h"
#include "UserDefaults.h"


KavioOverlayFontManager& KavioOverlayFontManager::sharedManager()
{
    static KavioOverlayFontManager instance;
    return instance;
}

// The count is odd while the channels are being written and even once they agree. This holds for
// one writer at a time; two overlapping stores could show an even count over mixed channels.
void KavioOverlayFontManager::SharedColor::store(const KavioColor& c)
{
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    // Release stores: a reader that sees one of them sees the odd count before it too.
    channels_[0].store(c.red, std::memory_order_release);
    channels_[1].store(c.green, std::memory_order_release);
    channels_[2].store(c.blue, std::memory_order_release);
    channels_[3].store(c.alpha, std::memory_order_release);
    sequence_.fetch_add(1, std::memory_order_release);
}

KavioColor KavioOverlayFontManager::SharedColor::load() const
{
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        // Acquire loads keep the second count read after them.
        KavioColor c{channels_[0].load(std::memory_order_acquire), channels_[1].load(std::memory_order_acquire),
                     channels_[2].load(std::memory_order_acquire), channels_[3].load(std::memory_order_acquire)};
        // An odd count means a store was under way, a changed one that a store began or ended
        // meanwhile: 4 before and 6 after reads again. The colour returned is therefore never a
        // mix of two.
        if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) {
            return c;
        }
    }
}

bool KavioOverlayFontManager::subtitleHasTransparency() const
{
    // The tolerance lets an alpha such as 0.9995 pass as opaque.
    return !KavioDoublesNearlyEqual(subtitleBackgroundColor().alpha, 1.0, 0.001);
}

QString KavioOverlayFontManager::fontFamily() const
{
    const QString family = UserDefaults::standardUserDefaults().stringForKey("subtitlesFont");
    if (family.isEmpty()) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {  // once: this is read for every caption font
            KLOG_ERROR("error: missing fontFamily!");
        }
        return QStringLiteral("Helvetica Neue");
    }
    return family;
}

namespace {

// Index of a size or colour tag: 20, 30, or any other.
int tagChoice(const char* key)
{
    const long tag = UserDefaults::standardUserDefaults().integerForKey(key);
    // Every table indexed by this must keep the order tag 20, tag 30, anything else.
    return tag == 20 ? 0 : tag == 30 ? 1 : 2;
}

// Output text sizes follow the render height.
constexpr double kOutputSizeFactors[] = {0.04, 0.055, 0.028};

}  // namespace

long KavioOverlayFontManager::fontSize() const
{
    // The fraction is cut off: at a height of 1080 the tags give 43 (from 43.2), 59 (from 59.4)
    // and 30 (from 30.24).
    return long(outputRenderHeight() * kOutputSizeFactors[tagChoice("subtitlesFontSize")]);
}

long KavioOverlayFontManager::subtitleFontSizeOnPreview() const
{
    constexpr long sizes[] = {20, 26, 14};
    return sizes[tagChoice("subtitlesFontSize")];
}

QFont KavioOverlayFontManager::fontWithFamily(const QString& family, long size, bool bold, bool italic)
{
    // The style is asked for by name, for example "Helvetica Neue Bold Italic", with Bold before
    // Italic.
    return KavioFonts::font(family + (bold ? " Bold" : "") + (italic ? " Italic" : ""), double(size));
}

std::int32_t KavioOverlayFontManager::overlayFontSizeForPreview() const
{
    constexpr std::int32_t sizes[] = {26, 32, 22};
    return sizes[tagChoice("cueTimesOverlaySize")];
}

float KavioOverlayFontManager::overlayTextPadding() const
{
    constexpr float paddings[] = {8.0f, 10.0f, 7.0f};
    return paddings[tagChoice("cueTimesOverlaySize")];
}

std::int32_t KavioOverlayFontManager::overlayFontSizeForOutput() const
{
    return std::int32_t(outputRenderHeight() * kOutputSizeFactors[tagChoice("cueTimesOverlaySize")]);
}

KavioColor KavioOverlayFontManager::backgroundColor() const
{
    // Black, red and a one-third grey, all opaque.
    constexpr KavioColor colours[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}};
    return colours[tagChoice("cueTimesOverlayColor")];
}

QFont KavioOverlayFontManager::captionFont(bool bold, bool italic, long fontSizeSelector) const
{
    // Here 20 selects the output size, which follows the render height, and any other value the
    // fixed preview size. It is not the size tag, which both functions read for themselves.
    return fontWithFamily(fontFamily(), fontSizeSelector == 20 ? fontSize() : subtitleFontSizeOnPreview(), bold, italic);
}
