/*
 * Turns a folder tree of preset files into a flat list, and that list into nested menus, steps and
 * load signals. A scan packs the numbers of the folders above an item into a 32-bit code, from
 * which the menu tree and the relative path are rebuilt. Menu choices, steps and loads by index
 * all end in itemSelected, which emits a signal; a caller's current item changes when its path
 * comes back through setCurrentPath. These entry points call one another under one recursive
 * mutex. A rescan replaces the items, so indexes and pointers hold only until the next one.
 */
#include "Libs/orbPresetBrowser/src/PresetBrowser.h"

#include "kxRTAS/kxQtGUI/DebugPrint.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>
#include <QScopeGuard>

#include <algorithm>
#include <iterator>

namespace {
constexpr int kInitialFolderNames = 10;
// The action type travels with each action, so that a preset whose name happens to end in a
// suffix is still loaded as the action it was chosen as.
constexpr const char* kActionTypeProperty = "presetActionType";
} // namespace

PresetBrowser::PresetItem::~PresetItem() {
    for (QAction* a : actions)
        delete a;
}

namespace {

// The menu kinds by style number (1..9); style 0 is any other menu.
template <class M> QMenu* makeMenu() {
    return new M;
}
// Pairs the test for a menu class with its factory, so that submenus come from the same entry that
// recognised the top menu.
struct MenuStyle {
    bool (*is)(const QMenu*);
    QMenu* (*make)();
};
template <class M> MenuStyle style() {
    return {[](const QMenu* m) { return dynamic_cast<const M*>(m) != nullptr; }, &makeMenu<M>};
}
// The position is the style number minus one: menuStyleOf returns i + 1 and createMenu reads entry
// menuStyle_ - 1. An entry inserted in the middle renumbers those after it.
const MenuStyle kMenuStyles[] = {style<CTesseraContextMenu>(), style<CedarMenu>(),   style<LumoraMenu>(),
                                 style<BirchMenu>(),           style<LarchMenu>(),   style<AlderMenu>(),
                                 style<RowanMenu>(),           style<ElmwoodMenu>(), style<HazelMenu>()};

// The number of bytes of a folder code up to its highest non-zero one.
int codeDepth(uint32_t code) {
    // 0x0201 takes two rounds and gives 2; 0, the code of an item directly in the root, gives 0.
    int d = 0;
    while (code) {
        ++d;
        code >>= 8;
    }
    return d;
}

int codeByte(uint32_t code, int k) {
    return int((code >> (8 * k)) & 0xFF);
}

} // namespace

// The first matching entry wins, which matters because dynamic_cast accepts derived classes too. A
// null menu gives 0.
int PresetBrowser::menuStyleOf(const QMenu* menu) {
    for (size_t i = 0; i < std::size(kMenuStyles); ++i)
        if (kMenuStyles[i].is(menu))
            return int(i) + 1;
    return 0;
}

bool PresetBrowser::popupPresetMenu(QMenu* menu, int callerId, unsigned actionMask) {
    if (!menu)
        return false;
    QMutexLocker lock(&mutex_);
    menuStyle_ = menuStyleOf(menu);
    rescan();
    callerId_ = callerId;
    // Unique, so that a menu object used for a second popup does not deliver each choice twice.
    connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
    if (items_.empty())
        return false;
    deleteOldMenus();
    // Read after the rescan, which looks up each reported path again and stores -1 for one that no
    // longer has an item.
    markCurrent_ = currentItems_.contains(callerId) && currentSuffixes_.contains(callerId) &&
                   currentItems_.value(callerId) >= 0 && currentSuffixes_.value(callerId) >= 0;
    buildMenu(menu, callerId, actionMask, 0, 0, 0);
    previousMenuStyle_ = menuStyle_;
    return true;
}

// Submenus of every style are deleted before the next popup (never while a selection runs), so
// that no popup leaves menus behind.
void PresetBrowser::deleteOldMenus() {
    if (selecting_)
        return;
    // QMenu::addMenu takes no ownership of a submenu, so these tables own them.
    for (auto& level : subMenus_) {
        for (QMenu*& m : level) {
            delete m;
            m = nullptr;
        }
    }
    for (QMenu* m : retiredMenus_)
        delete m;
    retiredMenus_.clear();
}

// Creates the submenu for a folder number and keeps it in that slot of the level's table. Folders
// of the same name at one level share a number and therefore a slot. Null, for a level outside
// 0..3 or a negative number, makes buildMenu stop.
QMenu* PresetBrowser::createMenu(int level, int number, QMenu* parent) {
    if (level < 0 || level >= kMenuLevels || number < 0)
        return nullptr;
    std::vector<QMenu*>& table = subMenus_[level];
    // Doubles until the number is a valid slot: from an empty table, number 5 gives 1, 2, 4, 8.
    size_t size = std::max<size_t>(table.size(), 1);
    while (size_t(number) >= size)
        size *= 2;
    table.resize(size, nullptr);
    QMenu* menu;
    if (menuStyle_ >= 1 && menuStyle_ <= int(std::size(kMenuStyles))) {
        menu = kMenuStyles[menuStyle_ - 1].make();
    } else {
        menu = new QMenu;
        if (parent) {
            menu->setAutoFillBackground(parent->autoFillBackground());
            menu->setPalette(parent->palette());
            menu->setFont(parent->font());
            menu->setWindowOpacity(parent->windowOpacity());
        }
    }
    // A submenu replaced in its slot before the menus were cleared stays listed for deletion.
    if (QMenu* old = table[size_t(number)])
        retiredMenus_.push_back(old);
    table[size_t(number)] = menu;
    return menu;
}

// Fills menu from item first on for the folder given by code, whose depth is level, and returns
// the index of the last item used. For an item with code 0x0201, the root call opens submenu 1
// with code 0x01, and that call opens submenu 2 with code 0x0201, where the actions are added. It
// relies on scanFolder's order, in which the items of a folder form one run.
int PresetBrowser::buildMenu(QMenu* menu, int callerId, unsigned actionMask, int level, uint32_t code, int first) {
    const int count = int(items_.size());
    const int currentItem = markCurrent_ ? currentItems_.value(callerId) : -1;
    const int currentSuffix = markCurrent_ ? currentSuffixes_.value(callerId) : -1;
    const uint32_t checkedCode = currentItem >= 0 && currentItem < count ? items_[size_t(currentItem)]->folderCode : 0;
    int i = first;
    for (; i < count; ++i) {
        uint32_t m = items_[size_t(i)]->folderCode;
        if (m == code) {
            const std::vector<QAction*>& actions = items_[size_t(i)]->actions;
            // The mask has 32 bits and a wider shift would be undefined, so suffixes past the 32nd
            // get no entry.
            for (int k = 0; k < int(actions.size()) && k < 32; ++k) {
                if (!(actionMask & (1u << k)))
                    continue;
                QAction* a = actions[size_t(k)];
                a->setCheckable(markCurrent_);
                a->setChecked(markCurrent_ && i == currentItem && k == currentSuffix);
                menu->addAction(a);
            }
            continue;
        }
        int d = codeDepth(m);
        // The item lies more than one folder deeper, so its code is cut to the next level: at
        // level 0, 0x030201 becomes 0x01. The recursive calls open the remaining folders.
        if (d > level + 1) {
            m &= level + 1 >= 4 ? 0xFFFFFFFFu : ((1u << (8 * (level + 1))) - 1);
            d = level + 1;
        }
        // The item is not below this folder and belongs to an outer menu. Returning i - 1 hands it
        // back unused, as the caller's ++i lands on it again.
        if (d <= level)
            return i - 1;
        if (level >= 1 && codeByte(m, level - 1) != codeByte(code, level - 1))
            return i - 1;
        const int n = codeByte(m, d - 1);
        QMenu* sub = createMenu(d - 1, n, menu);
        if (!sub)
            return i - 1;
        QString title = size_t(n) < folderNames_.size() ? folderNames_[size_t(n)] : QString();
        if (title.endsWith('/'))
            title.chop(1);
        sub->setTitle(title);
        i = buildMenu(sub, callerId, actionMask, d, m, i);
        QAction* entry = menu->addMenu(sub);
        entry->setCheckable(markCurrent_);
        entry->setChecked(markCurrent_ && codeByte(checkedCode, d - 1) == n);
    }
    return i - 1;
}

// Joins the non-empty parts and tries them below each candidate folder in turn; with no parts the
// result is empty. An existing directory wins even over a fallback chosen earlier. requireWritable
// narrows only the fallback, so an existing folder is returned without a test for writing.
QString PresetBrowser::findSpecialFolder(SpecialFolderKind kind, const QString& part1, const QString& part2,
                                         const QString& part3, bool requireWritable) {
    QStringList parts;
    for (const QString& p : {part1, part2, part3})
        if (!p.isEmpty())
            parts << p;
    const QString joined = parts.join('/');
    if (joined.isEmpty())
        return QString();
    QString fallback;
    // A folder to be created goes into the user's own special folder only (one that may not
    // exist yet), never into the machine's, even where those are writable.
    const QString own = requireWritable ? userSpecialFolder(kind) : QString();
    for (const QString& folder : specialFolderCandidates(kind)) {
        const QString candidate = folder + '/' + joined;
        if (fallback.isEmpty() && (!requireWritable || (folder == own && canCreateFolder(candidate))))
            fallback = candidate;
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return fallback;
}

// Asks for a folder that can be created only when no existing one is found. The result of mkpath
// is not used: the directory test afterwards decides, which also covers create being false.
QString PresetBrowser::findPresetFolder(const QString& productName, SpecialFolderKind kind, bool create) {
    QString p = findSpecialFolder(kind, "Orbisonic", productName, subFolder_, false);
    if (!QFileInfo(p).isDir()) {
        p = findSpecialFolder(kind, "Orbisonic", productName, subFolder_, true);
        if (create && !p.isEmpty())
            QDir().mkpath(p);
    }
    p = QDir::fromNativeSeparators(p);
    if (!p.isEmpty() && QFileInfo(p).isDir()) {
        if (!p.endsWith('/'))
            p += '/';
        return p;
    }
    debugPrint(" Error: PresetBrowser could not find PlugIns settings dir! \n");
    return QString();
}

PresetBrowser::PresetBrowser(const QString& productName, const QString& extension,
                             const QStringList& suffixes, const QString& subFolder)
    : extension_(extension), subFolder_(subFolder), suffixes_(suffixes) {
    resetFolderNames();
    rootFolder_ = findPresetFolder(productName, SpecialFolderKind::ProgramFiles, true);
    // Set only here: without a root, rescan returns at once and the list stays empty for the
    // object's lifetime.
    rootFound_ = !rootFolder_.isEmpty();
    findPresetFolder(productName, SpecialFolderKind::CommonAppData, false);
    findPresetFolder(productName, SpecialFolderKind::LocalAppData, false);
    QMutexLocker lock(&mutex_);
    rescan();
    itemCount_ = int(items_.size());
    currentPaths_.clear();
    currentItems_.clear();
    currentSuffixes_.clear();
}

PresetBrowser::~PresetBrowser() {
    QMutexLocker lock(&mutex_);
    // Both delete functions below do nothing while this is above zero. clearItems runs first
    // because it moves the items' actions into the list that deleteRetired empties.
    selecting_ = 0;
    clearItems();
    deleteRetired();
    deleteOldMenus();
}

void PresetBrowser::clearItems() {
    for (PresetItem* item : items_) {
        retiredActions_.insert(retiredActions_.end(), item->actions.begin(), item->actions.end());
        // Emptied before the delete, because the item's destructor would otherwise delete the
        // actions just retired.
        item->actions.clear();
        delete item;
    }
    items_.clear();
}

void PresetBrowser::deleteRetired() {
    if (selecting_)
        return;
    for (QAction* a : retiredActions_)
        delete a;
    retiredActions_.clear();
}

// Number 0 is taken by the root, so new folders start at 1 and a zero byte in a code can mark the
// end of the path.
void PresetBrowser::resetFolderNames() {
    folderNames_.assign(kInitialFolderNames, QString());
    folderNames_[0] = "Root/";
    nextFolderNumber_ = 1;
}

// Adds the presets of one folder and its subfolders to items_. depth selects the code byte for a
// subfolder's number: Leads as 1 at depth 0 and Mono as 2 at depth 1 give 0x0201. A missing or
// unreadable folder adds nothing.
void PresetBrowser::scanFolder(const QString& path, int depth, uint32_t code) {
    QFileInfo info(path);
    if (!info.isDir() || !info.isReadable())
        return;
    // AllEntries also lists "." and "..", which the empty base name below filters out. DirsFirst
    // puts the items of subfolders before the folder's own files.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries, QDir::DirsFirst | QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // Names that begin with '.' are skipped. The key is the folder's whole name, so that
            // the relative path of a preset in a folder with a dot in its name leads to the file.
            if (entry.baseName().isEmpty())
                continue;
            const QString key = entry.fileName() + '/';
            // A name seen before keeps its number wherever it occurs, so the limit applies to
            // distinct names, not to folders.
            int number = -1;
            for (int i = 0; i < nextFolderNumber_; ++i)
                if (folderNames_[size_t(i)] == key) {
                    number = i;
                    break;
                }
            if (number < 0) {
                // More distinct folder names than a code byte holds: the folder is left out
                // rather than given a number that would corrupt the codes.
                if (nextFolderNumber_ > kMaxFolderNumber)
                    continue;
                number = nextFolderNumber_++;
                if (size_t(number) >= folderNames_.size())
                    folderNames_.resize(folderNames_.size() * 2);
                folderNames_[size_t(number)] = key;
            }
            // Folders are entered at most four levels down, so the shift is 24 at most and fits
            // the 32-bit code.
            if (depth + 1 <= kMaxDepth)
                scanFolder(entry.absoluteFilePath(), depth + 1, code | (uint32_t(number) << (8 * depth)));
        } else if (extension_.isEmpty() || entry.absoluteFilePath().endsWith(extension_)) {
            // The name is the file name without its extension only: "Dark.Low.qvs" is "Dark.Low",
            // so that the relative path plus the extension leads back to the file.
            QString name = entry.fileName();
            // Without a set extension the last dot decides: "a.b.c" has the complete base name
            // "a.b", so two characters go. A file named exactly like the extension ends up empty
            // and is skipped.
            name.chop(extension_.isEmpty() ? name.size() - entry.completeBaseName().size() : extension_.size());
            if (name.isEmpty())
                continue;
            auto* item = new PresetItem(name, code);
            const int index = int(items_.size());
            for (int k = 0; k < suffixes_.size(); ++k) {
                auto* action = new QAction(item->name + suffixes_[k], nullptr);
                action->setData(index);
                action->setProperty(kActionTypeProperty, k);
                item->actions.push_back(action);
            }
            items_.push_back(item);
        }
    }
}

// Rebuilds items, actions and folder numbers, then looks up each caller's stored path again,
// because its item may have moved.
void PresetBrowser::rescan() {
    if (!rootFound_)
        return;
    currentItems_.clear();
    // Comes before clearItems, so that the actions retired by this rescan survive until a later
    // one.
    deleteRetired();
    clearItems();
    resetFolderNames();
    scanFolder(rootFolder_, 0, 0);
    itemCount_ = int(items_.size());
    // Must be false before the loop below: setCurrentPath rescans while it is set and would
    // recurse without end.
    rescanPending = false;
    const QMap<int, QString> paths = currentPaths_;
    currentPaths_.clear();
    for (auto it = paths.begin(); it != paths.end(); ++it)
        setCurrentPath(it.key(), it.value());
}

// Reads the code from its lowest byte up to the first zero one. The stored names carry their '/',
// so 0x0201 with Leads as 1 and Mono as 2 gives "Leads/Mono/" plus the name.
QString PresetBrowser::relativePath(int index) const {
    if (index < 0 || size_t(index) >= items_.size())
        return QString();
    const PresetItem* item = items_[size_t(index)];
    QString path;
    for (int level = 0; level < 4; ++level) {
        const uint32_t number = (item->folderCode >> (8 * level)) & 0xff;
        if (number == 0)
            break;
        if (number >= folderNames_.size())
            return QString();
        path += folderNames_[number];
    }
    return path + item->name;
}

// 0 means the first preset as well as no match, so a caller has to rule out an empty list itself.
int PresetBrowser::indexOfPreset(const QString& name) const {
    if (items_.empty() || name.isEmpty())
        return 0;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return 0;
}

// Also stores the matching suffix for the caller; without a match the earlier one stays. When two
// items give the same text, such as "Bass" with suffix " A" and "Bass A" with an empty suffix, the
// first in the list wins.
int PresetBrowser::findItemIndex(int callerId, const QString& path) {
    for (size_t i = 0; i < items_.size(); ++i) {
        const QString rel = relativePath(int(i));
        for (int k = suffixes_.size() - 1; k >= 0; --k)
            if (rel + suffixes_[k] == path) {
                currentSuffixes_[callerId] = k;
                return int(i);
            }
    }
    return -1;
}

void PresetBrowser::setCurrentPath(int callerId, const QString& path) {
    QMutexLocker lock(&mutex_);
    if (rescanPending)
        rescan();
    // A repeated path needs no search if it was looked up since the last rescan, which clears
    // currentItems_.
    if (currentPaths_.contains(callerId) && currentPaths_.value(callerId) == path &&
        currentItems_.contains(callerId))
        return;
    currentPaths_[callerId] = path;
    const int index = findItemIndex(callerId, path);
    currentItems_[callerId] = index;
    if (index >= 0)
        currentIndex_ = index;
}

QString PresetBrowser::currentPresetPath() {
    QMutexLocker lock(&mutex_);
    if (!currentPaths_.contains(0))
        return QString();
    return rootFolder_ + currentPaths_.value(0) + extension_;
}

void PresetBrowser::itemSelected(QAction* action) {
    if (!action)
        return;
    QMutexLocker lock(&mutex_);
    ++selecting_;
    // Declared after the lock, so it runs before the mutex is released. While the count is above
    // zero, a rescan started by a connected slot keeps the retired actions alive, including the
    // one being handled.
    const auto done = qScopeGuard([this] { --selecting_; });
    int type = -1;
    const QVariant stored = action->property(kActionTypeProperty);
    if (stored.isValid() && stored.toInt() >= 0 && stored.toInt() < suffixes_.size()) {
        type = stored.toInt();
    } else {
        const QString text = action->text();
        // Runs from the last suffix down, so that an empty first one, which matches any text, is
        // tried last: with "", " A" and " B", the text "Fat A" gives 1.
        for (int k = suffixes_.size() - 1; k >= 0; --k)
            if (suffixes_[k].isEmpty() || text.endsWith(suffixes_[k])) {
                type = k;
                break;
            }
    }
    if (type < 0)
        return;
    bool ok = false;
    const int index = action->data().toInt(&ok);
    if (ok && index >= 0 && size_t(index) < items_.size()) {
        currentIndex_ = index;
        // The path carries the extension but not the suffix, which type stands for. A slot called
        // directly runs with the mutex held and can call back in because it is recursive.
        emit loadItem(callerId_, relativePath(index) + extension_, type);
    } else {
        currentIndex_ = 0;
        emit loadUnknownItem(action->text());
    }
}

bool PresetBrowser::loadPatchByIndex(uint index) {
    QMutexLocker lock(&mutex_);
    if (index >= items_.size())
        return false;
    PresetItem* item = items_[index];
    if (item->actions.empty())
        return false;
    itemSelected(item->actions[0]);
    return true;
}

// Moves through the pairs of item and suffix, the suffix changing fastest, and wraps at both ends.
// It starts from the path last reported for the caller, not the last one emitted, so two steps
// before a report start at the same place.
void PresetBrowser::step(int callerId, unsigned actionMask, bool forward) {
    QMutexLocker lock(&mutex_);
    callerId_ = callerId;
    if (rescanPending)
        rescan();
    const int count = int(items_.size());
    const int n = suffixes_.size();
    if (count == 0 || n == 0)
        return;
    int d, e;
    if (currentItems_.contains(callerId) && currentItems_.value(callerId) >= 0) {
        d = currentItems_.value(callerId);
        e = currentSuffixes_.value(callerId, 0);
    } else {
        d = forward ? -1 : 0;
        e = 0;
    }
    // n moves pass each suffix number once, so an admitted one among them is found. With two
    // suffixes, mask 1 and five items, going back from item 0, suffix 0 tries item 4, suffix 1 and
    // stops at item 4, suffix 0.
    for (int steps = 0; steps < n; ++steps) {
        if (forward) {
            if (n > 1 && e < n - 1) {
                ++e;
                if (d < 0)
                    d = 0;
            } else {
                d = (d + 1 >= count) ? 0 : d + 1;
                e = 0;
            }
        } else {
            if (n > 1 && e >= 1) {
                --e;
            } else {
                d = (d - 1 < 0) ? count - 1 : d - 1;
                e = n - 1;
            }
        }
        if (e >= 0 && e < 32 && (actionMask & (1u << e)))
            break;
    }
    if (d < 0 || d >= count || e < 0 || size_t(e) >= items_[size_t(d)]->actions.size())
        return;
    itemSelected(items_[size_t(d)]->actions[size_t(e)]);
}

void PresetBrowser::nextPatch(int callerId, unsigned actionMask) {
    step(callerId, actionMask, true);
}
void PresetBrowser::previousPatch(int callerId, unsigned actionMask) {
    step(callerId, actionMask, false);
}
