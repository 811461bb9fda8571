#pragma once
// The preset list of one product: finds the preset root in the special folders, scans it up to
// four folder levels deep into a flat ordered list, steps through it and turns a chosen entry into
// loadItem(caller, path, action type). It never reads preset files itself: its controller loads
// them. Callers: 0 the whole preset, 1 part A, 2 part B; action type k is suffix k.
#include "kxRTAS/kxQtGUI/SpecialFolders.h"

#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QAction;
class QMenu;

class PresetBrowser : public QObject {
    Q_OBJECT
public:
    // Folder levels entered below the root.
    static constexpr int kMaxDepth = 4;
    // Folder numbers are one byte of a folder code.
    static constexpr int kMaxFolderNumber = 255;

    class PresetItem {
    public:
        PresetItem(const QString& name, uint32_t folderCode) : name(name), folderCode(folderCode) {}
        virtual ~PresetItem();
        PresetItem(const PresetItem&) = delete;
        PresetItem& operator=(const PresetItem&) = delete;

        QString name;                  // the file name without the extension
        uint32_t folderCode;           // folder numbers, one byte per level, lowest first
        std::vector<QAction*> actions; // one per suffix, owned
    };

    // [main thread] Finds the root folder (created when missing) and scans it.
    PresetBrowser(const QString& productName, const QString& extension, const QStringList& suffixes,
                  const QString& subFolder);
    ~PresetBrowser() override;

    // Menu styles: the class of the top menu handed to a popup; its submenus are of that class.
    // 0 is any other menu (plain submenus), 1..9 the toolkit's menu kinds.
    static constexpr int kNoMenuStyle = 10;
    static constexpr int kMenuLevels = 4;
    static int menuStyleOf(const QMenu* menu);

    // [main thread] Rescans, then fills menu with the nested preset menu for a caller: a submenu
    // per folder, the admitted actions (bit k of actionMask admits action type k) of each preset
    // in the menu of its folder, the caller's current preset and its folders checked. False (and
    // nothing added) when there are no presets.
    bool popupPresetMenu(QMenu* menu, int callerId, unsigned actionMask);
    // [main thread] Select the next or previous action admitted by actionMask.
    void nextPatch(int callerId, unsigned actionMask);
    void previousPatch(int callerId, unsigned actionMask);
    // [main thread] The engine reports the relative path (with suffix, without extension) now
    // loaded for a caller.
    void setCurrentPath(int callerId, const QString& path);
    // [main thread] Absolute file name of the current whole preset, or empty.
    QString currentPresetPath();
    // [main thread] Rebuilds the list from the disk.
    void rescan();
    // [any thread] The index of the first preset named so (case ignored), else 0.
    int indexOfPreset(const QString& name) const;
    // [any thread] Folders and name of an item without extension ("Leads/Mono/Fat Saw").
    QString relativePath(int index) const;
    // [main thread] The item whose relative path plus a suffix equals path, or -1.
    int findItemIndex(int callerId, const QString& path);

    // [main thread] Special-folder lookup: the first candidate folder + parts that exists, else
    // the first candidate (with requireWritable, the one below the user's own special folder
    // when it exists or can be created).
    static QString findSpecialFolder(SpecialFolderKind kind, const QString& part1,
                                     const QString& part2 = QString(), const QString& part3 = QString(),
                                     bool requireWritable = false);
    // [main thread] The preset folder of a product below a special-folder kind, with a trailing
    // '/', or empty when there is none.
    QString findPresetFolder(const QString& productName, SpecialFolderKind kind, bool create);

    const std::vector<PresetItem*>& items() const { return items_; }
    const QString& rootFolder() const { return rootFolder_; }
    const QString& extension() const { return extension_; }
    int itemCount() const { return itemCount_; }
    int currentIndex() const { return currentIndex_; }
    int callerId() const { return callerId_; }
    // Set by the rescan notification: the list is rebuilt before the next step or path report.
    bool rescanPending = true;

signals:
    void loadItem(int callerId, QString path, int actionType);
    void loadUnknownItem(QString name);
    void fixItem(QString path);

public slots:
    // [main thread] Selects action 0 of that item; false when the index is out of range.
    bool loadPatchByIndex(uint index);
    // [main thread]
    void itemSelected(QAction* action);

private:
    void scanFolder(const QString& path, int depth, uint32_t code);
    // Retires the items' actions: a menu may still be emitting one of them (a rescan can run
    // inside a selection), so they are deleted by the next rescan outside a selection.
    void clearItems();
    void deleteRetired();
    void deleteOldMenus();
    QMenu* createMenu(int level, int number, QMenu* parent);
    int buildMenu(QMenu* menu, int callerId, unsigned actionMask, int level, uint32_t code, int first);
    void resetFolderNames();
    void step(int callerId, unsigned actionMask, bool forward);

    QString extension_;
    QString subFolder_;
    QString rootFolder_;
    QStringList suffixes_;
    std::vector<PresetItem*> items_;
    std::vector<QString> folderNames_;
    int nextFolderNumber_ = 1;
    int callerId_ = -1;
    bool rootFound_ = false;
    int itemCount_ = 0;
    int currentIndex_ = 0;
    QMap<int, QString> currentPaths_;
    QMap<int, int> currentItems_;
    QMap<int, int> currentSuffixes_;
    std::vector<QAction*> retiredActions_;
    std::vector<QMenu*> retiredMenus_;
    int selecting_ = 0; // itemSelected calls in progress
    std::vector<QMenu*> subMenus_[kMenuLevels];
    int menuStyle_ = 0;
    int previousMenuStyle_ = kNoMenuStyle;
    bool markCurrent_ = false;
    mutable QRecursiveMutex mutex_;
};
