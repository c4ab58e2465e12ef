#include "ui/onboarding/OnboardingNavigationBar.h"

#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "ui/onboarding/OnboardingPageDots.h"
#include "ui/style/ProminentButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

OnboardingNavigationBar::OnboardingNavigationBar(OnboardingViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(u"onboardingNavigation"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    // Back sits in a slot that collapses on the first page, so the two stretches share the free
    // width and the dots sit midway between the leading edge (or Back) and the primary button.
    m_backSlot = new QWidget(this);
    auto* slotLayout = new QHBoxLayout(m_backSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_back = new QPushButton(u"Back"_s, m_backSlot);
    m_back->setObjectName(u"onboardingBack"_s);
    m_back->setAutoDefault(false);
    slotLayout->addWidget(m_back);
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->back();
    });

    m_dots = new OnboardingPageDots(int(OnboardingViewModel::allPages().size()), int(model.page()), this);
    m_primary = new ProminentButton(u"Continue"_s, this);
    m_primary->setObjectName(u"onboardingPrimary"_s);
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->performPrimaryAction();
    });

    layout->addWidget(m_backSlot, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_dots, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_primary, 0, Qt::AlignVCenter);

    connect(&model, &OnboardingViewModel::pageChanged, this, &OnboardingNavigationBar::sync);
    connect(&model.appState().permissions(), &AudioPermissionService::permissionsChanged, this,
            &OnboardingNavigationBar::sync);
    sync();
}

QPushButton* OnboardingNavigationBar::primaryButton() const { return m_primary; }

void OnboardingNavigationBar::sync()
{
    OnboardingViewModel* const model = m_model.data();
    if (!model)
        return;
    m_backSlot->setVisible(OnboardingViewModel::pageBefore(model->page()).has_value());
    m_dots->setCurrent(int(model->page()));
    const QString before = m_primary->text();
    switch (model->primaryAction()) {
    case OnboardingViewModel::PrimaryAction::continueOn:
        m_primary->setText(u"Continue"_s);
        break;
    case OnboardingViewModel::PrimaryAction::skipForNow:
        m_primary->setText(u"Skip for now"_s);
        break;
    case OnboardingViewModel::PrimaryAction::startChatting:
        m_primary->setText(u"Start Chatting"_s);
        break;
    }
    m_primary->updateGeometry();
    // The button holding the keyboard renamed in place ("Continue", "Skip for now", "Start
    // Chatting") is said by its new name: Qt 6.4 hands a screen reader no changed name it reads. It is
    // said after what the change of page says, once the page is in place.
    if (m_primary->text() != before && m_primary->hasFocus()) {
        QTimer::singleShot(0, m_primary, [button = m_primary] {
            if (button->hasFocus())
                ScreenReaderAnnouncer::announce(button, renamedText(button->text()));
        });
    }
}

QString OnboardingNavigationBar::renamedText(const QString& name) { return name + u" button"_s; }
