// The system's notice that its clock was set (WM_TIMECHANGE): a descriptor
// that becomes readable when the real-time clock is set or stepped.
#pragma once

namespace ZorPlatform {

class CTimeChangeNotifier {
public:
    // Armed at once; IsValid is false when the system offers no such notice.
    CTimeChangeNotifier();
    ~CTimeChangeNotifier();
    CTimeChangeNotifier(const CTimeChangeNotifier&) = delete;
    CTimeChangeNotifier& operator=(const CTimeChangeNotifier&) = delete;

    bool IsValid() const { return m_descriptor >= 0; }
    // Readable when the clock was set.
    int Descriptor() const { return m_descriptor; }
    // After the descriptor became readable: true when the clock was set (the
    // notice is then armed again), false for a spurious wake-up.
    bool Consume();

private:
    bool Arm();

    int m_descriptor = -1;
};

} // namespace ZorPlatform
