// The keymap a virtual keyboard of our own gives a wlroots compositor: the US layout, and its
// spare keycodes lent to the keysyms a text needs. Each text it writes is compiled again with
// xkbcommon, as the compositor and the window compile it, and read back key by key.

#include "LentKeymap.h"

#include <QTest>

#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <memory>
#include <set>
#include <vector>

namespace {

struct KeymapDeleter
{
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

// What the compositor would make of the text.
Keymap compile(const std::string &text)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    Keymap keymap(xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    xkb_context_unref(context);
    return keymap;
}

// The keysym the key types on the given level of the first group, or 0.
std::uint32_t keysymAt(xkb_keymap *keymap, int evdevCode, int level)
{
    const xkb_keysym_t *syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, xkb_keycode_t(evdevCode + 8), 0,
                                         xkb_level_index_t(level), &syms) != 1)
        return 0;
    return syms[0];
}

} // namespace

class TestLentKeymap : public QObject
{
    Q_OBJECT

private slots:
    void keyFor_keysym_layoutKeyOrLentKeycode_data();
    void keyFor_keysym_layoutKeyOrLentKeycode();
    void keyFor_moreKeysymsThanSpareKeycodes_leastRecentlyUsedLentAgain();
    void keyFor_heldKeycode_neverLentAway();
    void text_unchangedUntilAKeycodeIsLent();
};

void TestLentKeymap::keyFor_keysym_layoutKeyOrLentKeycode_data()
{
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<int>("layoutCode"); // the US layout's key, or 0 for a lent keycode
    QTest::addColumn<bool>("shift");
    QTest::newRow("a letter") << uint(XKB_KEY_a) << KEY_A << false;
    QTest::newRow("its capital") << uint(XKB_KEY_A) << KEY_A << true;
    QTest::newRow("a shifted digit") << uint(XKB_KEY_exclam) << KEY_1 << true;
    QTest::newRow("space") << uint(XKB_KEY_space) << KEY_SPACE << false;
    QTest::newRow("Return, for a new line") << uint(XKB_KEY_Return) << KEY_ENTER << false;
    QTest::newRow("an accented letter") << uint(XKB_KEY_eacute) << 0 << false;
    QTest::newRow("an ideograph") << uint(0x10065E5) << 0 << false;
    QTest::newRow("an emoji") << uint(0x1001F600) << 0 << false;
}

void TestLentKeymap::keyFor_keysym_layoutKeyOrLentKeycode()
{
    QFETCH(uint, keysym);
    QFETCH(int, layoutCode);
    QFETCH(bool, shift);
    auto keymap = LentKeymap::fromNames();
    QVERIFY(keymap);
    const auto key = keymap->keyFor(keysym);
    QVERIFY(key);
    QCOMPARE(key->shift, shift);
    QCOMPARE(key->lent, layoutCode == 0);
    if (layoutCode != 0)
        QCOMPARE(key->evdevCode, layoutCode);
    // Whatever key it is, the keymap the compositor is given types the keysym with it.
    const Keymap compiled = compile(keymap->text());
    QVERIFY(compiled);
    QCOMPARE(keysymAt(compiled.get(), key->evdevCode, shift ? 1 : 0), keysym);
}

void TestLentKeymap::keyFor_moreKeysymsThanSpareKeycodes_leastRecentlyUsedLentAgain()
{
    auto keymap = LentKeymap::fromNames();
    QVERIFY(keymap);
    const int spare = keymap->spareKeycodeCount();
    // Enough for a long line of ideographs between two keymaps.
    QVERIFY2(spare >= 100, qPrintable(QString::number(spare)));
    // Ideographs from U+4E00 on, each given a keycode of its own.
    std::vector<int> codes;
    for (int i = 0; i < spare; ++i) {
        const auto key = keymap->keyFor(0x01004E00u + std::uint32_t(i));
        QVERIFY(key);
        codes.push_back(key->evdevCode);
    }
    QCOMPARE(int(std::set<int>(codes.begin(), codes.end()).size()), spare);
    // The first two typed again keep their keycodes; one more keysym then takes the keycode
    // used longest ago: the third's.
    QCOMPARE(keymap->keyFor(0x01004E00u)->evdevCode, codes[0]);
    QCOMPARE(keymap->keyFor(0x01004E01u)->evdevCode, codes[1]);
    static_cast<void>(keymap->text());
    const std::uint32_t extra = 0x01004E00u + std::uint32_t(spare);
    const auto next = keymap->keyFor(extra);
    QVERIFY(next);
    QCOMPARE(next->evdevCode, codes[2]);
    QVERIFY(keymap->changed());
    const Keymap compiled = compile(keymap->text());
    QVERIFY(compiled);
    QCOMPARE(keysymAt(compiled.get(), codes[2], 0), extra);
    QCOMPARE(keysymAt(compiled.get(), codes[0], 0), 0x01004E00u);
    QCOMPARE(keysymAt(compiled.get(), codes[1], 0), 0x01004E01u);
}

void TestLentKeymap::keyFor_heldKeycode_neverLentAway()
{
    auto keymap = LentKeymap::fromNames();
    QVERIFY(keymap);
    const int spare = keymap->spareKeycodeCount();
    std::set<int> held;
    for (int i = 0; i < spare; ++i) {
        const auto key = keymap->keyFor(0x01004E00u + std::uint32_t(i));
        QVERIFY(key);
        keymap->setHeld(key->evdevCode, true);
        held.insert(key->evdevCode);
    }
    // Every spare keycode is down: a new keysym gets none, and no held one changes.
    QVERIFY(!keymap->keyFor(0x1001F600));
    const Keymap compiled = compile(keymap->text());
    QVERIFY(compiled);
    for (const int code : held)
        QVERIFY(keysymAt(compiled.get(), code, 0) != 0x1001F600);
    // One let go is the one the new keysym takes.
    const int released = *held.begin();
    keymap->setHeld(released, false);
    const auto key = keymap->keyFor(0x1001F600);
    QVERIFY(key);
    QCOMPARE(key->evdevCode, released);
}

void TestLentKeymap::text_unchangedUntilAKeycodeIsLent()
{
    auto keymap = LentKeymap::fromNames();
    QVERIFY(keymap);
    QVERIFY(keymap->changed()); // the compositor has no keymap of ours yet
    const std::string base = keymap->text();
    QVERIFY(!keymap->changed());
    QVERIFY(compile(base));
    // Keys of the layout, and a keysym lent before, need no new keymap.
    QVERIFY(keymap->keyFor(XKB_KEY_z));
    QVERIFY(!keymap->changed());
    QVERIFY(keymap->keyFor(XKB_KEY_eacute));
    QVERIFY(keymap->changed());
    const std::string lent = keymap->text();
    QVERIFY(lent != base);
    QVERIFY(keymap->keyFor(XKB_KEY_eacute));
    QVERIFY(!keymap->changed());
    QCOMPARE(keymap->text(), lent);
}

QTEST_GUILESS_MAIN(TestLentKeymap)
#include "tst_lentkeymap.moc"
