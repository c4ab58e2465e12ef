#include "ui/style/PageTabsAccessible.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <map>

using namespace Qt::StringLiterals;

namespace {

bool showsCurrentPageOnly(const QWidget* stack)
{
    return stack && stack->property(PageTabsAccessible::currentPageProperty).toBool();
}

// The tab widget whose stack `stack` is, if it is one.
QTabWidget* tabsOfStack(const QWidget* stack)
{
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// The tab widget whose tab bar `bar` is, when its stack shows only its current page.
QTabWidget* tabsOfBar(const QTabBar& bar)
{
    auto* tabs = qobject_cast<QTabWidget*>(bar.parentWidget());
    if (!tabs || tabs->tabBar() != &bar)
        return nullptr;
    return showsCurrentPageOnly(tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)) ? tabs
                                                                                                          : nullptr;
}

QString withoutMnemonicMarks(QString label)
{
    for (qsizetype at = label.indexOf(u'&'); at >= 0 && at < label.size(); at = label.indexOf(u'&', at + 1))
        label.remove(at, 1);
    return label;
}

// A tab's name: the one given for a screen reader, else its text.
QString tabName(const QTabBar& bar, int index)
{
    const QString given = bar.accessibleTabName(index);
    return given.isEmpty() ? withoutMnemonicMarks(bar.tabText(index)) : given;
}

// A tab that is not the current one: a page tab named by its text, which its press makes current.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    bool isValid() const override { return validBar() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        const QTabBar* bar = m_bar.data();
        return bar ? bar->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_bar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QString text(QAccessible::Text t) const override
    {
        const QTabBar* bar = validBar();
        if (!bar)
            return {};
        if (t == QAccessible::Name)
            return tabName(*bar, m_index);
        if (t == QAccessible::Description)
            return bar->tabToolTip(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QTabBar* bar = validBar();
        if (!bar) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.disabled = !bar->isTabEnabled(m_index) || !bar->isEnabled();
        state.invisible = !bar->isVisible() || !bar->isTabVisible(m_index);
        return state;
    }
    QRect rect() const override
    {
        const QTabBar* bar = validBar();
        if (!bar || !bar->isVisible())
            return {};
        return bar->tabRect(m_index).translated(bar->mapToGlobal(QPoint(0, 0)));
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        QTabBar* bar = validBar();
        if (name == pressAction() && bar && bar->isEnabled() && bar->isTabEnabled(m_index))
            bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The bar while it is there and still has this tab; null otherwise.
    QTabBar* validBar() const
    {
        QTabBar* bar = m_bar.data();
        return bar && m_index < bar->count() ? bar : nullptr;
    }

    QPointer<QTabBar> m_bar;
    int m_index;
};

// The tab bar: its tabs, the current one being the page the tab widget shows.
class PageTabBarAccessible final : public QAccessibleWidget {
public:
    explicit PageTabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~PageTabBarAccessible() override
    {
        for (const auto& [index, id] : m_tabs)
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }

    int childCount() const override { return bar()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= bar()->count())
            return nullptr;
        if (QWidget* page = currentPage(); page && index == bar()->currentIndex())
            return QAccessible::queryAccessibleInterface(page);
        if (const auto known = m_tabs.find(index); known != m_tabs.end())
            return QAccessible::accessibleInterface(known->second);
        auto* tab = new TabAccessible(bar(), index);
        m_tabs[index] = QAccessible::registerAccessibleInterface(tab);
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (QWidget* page = currentPage(); page && child->object() == page)
            return bar()->currentIndex();
        for (const auto& [index, id] : m_tabs) {
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint at = bar()->mapFromGlobal(QPoint(x, y));
        for (int index = 0; index < bar()->count(); ++index) {
            if (bar()->isTabVisible(index) && bar()->tabRect(index).contains(at))
                return child(index);
        }
        return nullptr;
    }
    // Named by its current tab, as Qt's own tab bar is.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && bar()->currentIndex() >= 0)
            return tabName(*bar(), bar()->currentIndex());
        return QAccessibleWidget::text(t);
    }
    // The tab the keyboard is on while the bar has it.
    QAccessibleInterface* focusChild() const override
    {
        return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
    }

private:
    // The page of the bar's current tab. Read from the bar, which reports its new tab before the
    // tab widget shows the new page.
    QWidget* currentPage() const
    {
        QTabWidget* tabs = tabsOfBar(*bar());
        return tabs ? tabs->widget(bar()->currentIndex()) : nullptr;
    }

    mutable std::map<int, QAccessible::Id> m_tabs;
};

// A stack of pages whose one child is the page it shows, or none where the page is its tab bar's.
class CurrentPageAccessible final : public QAccessibleWidget {
public:
    CurrentPageAccessible(QStackedWidget* stack, QAccessible::Role role) : QAccessibleWidget(stack, role) {}

    QStackedWidget* stack() const { return static_cast<QStackedWidget*>(widget()); }

    int childCount() const override { return shownPage() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && shownPage() ? QAccessible::queryAccessibleInterface(shownPage()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && shownPage() && child->object() == shownPage() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* page = child(0);
        return page && page->rect().contains(x, y) ? page : nullptr;
    }

private:
    QWidget* shownPage() const { return tabsOfStack(stack()) ? nullptr : stack()->currentWidget(); }
};

// A page of such a stack: shown to a screen reader while the stack is. A screen reader keeps what it
// read of a page and hears of a change only that the page comes to be showing (Qt tells nothing
// else), so a page read as invisible while it was hidden would stay invisible to it once shown.
// Read as visible throughout, it is told hidden and shown as it comes and goes. A tab widget's page
// shown is its current tab: the tab bar's child, selected.
class StackPageAccessible final : public QAccessibleWidget {
public:
    StackPageAccessible(QWidget* page, QAccessible::Role role) : QAccessibleWidget(page, role) {}

    QAccessibleInterface* parent() const override
    {
        if (isCurrentTab())
            return QAccessible::queryAccessibleInterface(tabsOfStack(widget()->parentWidget())->tabBar());
        return QAccessibleWidget::parent();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QWidget* stack = widget()->parentWidget();
        if (showsCurrentPageOnly(stack)) {
            state.invisible = !stack->isVisible();
            state.offscreen = false;
            if (tabsOfStack(stack)) {
                state.selectable = true;
                state.selected = isCurrentTab();
            }
        }
        return state;
    }

private:
    // Whether the page is a tab widget's, of its tab bar's current tab.
    bool isCurrentTab() const
    {
        const QWidget* stack = widget()->parentWidget();
        QTabWidget* tabs = tabsOfStack(stack);
        return tabs && showsCurrentPageOnly(stack) && tabs->indexOf(widget()) == tabs->tabBar()->currentIndex();
    }
};

}  // namespace

namespace PageTabsAccessible {

QAccessibleInterface* stack(QStackedWidget& stack, QAccessible::Role role)
{
    return new CurrentPageAccessible(&stack, role);
}

QAccessibleInterface* page(QWidget& page, QAccessible::Role role)
{
    return new StackPageAccessible(&page, role);
}

QAccessibleInterface* tabBar(QObject* object)
{
    auto* bar = qobject_cast<QTabBar*>(object);
    return bar && tabsOfBar(*bar) ? new PageTabBarAccessible(bar) : nullptr;
}

void renewTabBar(QStackedWidget& stack)
{
    QTabWidget* tabs = tabsOfStack(&stack);
    if (!tabs)
        return;
    if (QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs->tabBar());
        bar && !dynamic_cast<PageTabBarAccessible*>(bar))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(bar));
}

}  // namespace PageTabsAccessible
