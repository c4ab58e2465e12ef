#pragma once

#include "providers/AIProvider.h"
#include "support/WorkerGate.h"

#include <memory>

namespace TestSupport {

// A provider whose requests wait at a gate and then answer with one text piece, read from the
// provider itself after the wait: a request that outlives the provider reads freed memory. Records
// its life.
class HeldProvider final : public AIProvider {
public:
    HeldProvider(std::shared_ptr<ObjectLife> life, WorkerGate& gate, QString answer)
        : m_life(std::move(life)), m_gate(&gate), m_answer(std::move(answer))
    {
    }
    ~HeldProvider() override
    {
        m_life->destroyedDuringACall = m_life->callsInside.load() > 0;
        m_life->destroyed = true;
    }

    AIEventStream send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token) override
    {
        // Copied first: the wait must not depend on this object.
        const std::shared_ptr<ObjectLife> life = m_life;
        WorkerGate* gate = m_gate;
        ++life->callsInside;
        gate->enterAndWait();
        auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
        producer.yield(AIStreamEvent::text(m_answer));
        producer.finish();
        --life->callsInside;
        return std::move(consumer);
    }

private:
    std::shared_ptr<ObjectLife> m_life;
    WorkerGate* m_gate;
    QString m_answer;
};

}  // namespace TestSupport
