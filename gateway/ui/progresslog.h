// The progress calculators of the status and progress dialogs: a byte
// count against a total, and (CProgressLog2) the item's share of a whole
// tree walk, each item in one or two steps (download, then upload).
#pragma once

#include "win32/win32.h"

class CProgressLog {
public:
    virtual ~CProgressLog() = default;

    // A new item of total bytes or steps (-1: unknown); 1, or 0 with flag
    // set, which fixes the scale at 100.
    virtual int StartItem(LONG total, int flag);
    // 1 when the percentage changed.
    virtual int UpdateBytes(ULONGLONG bytes);
    virtual void SetLevelCount(int level, int count) {}
    virtual void SetLevelPosition(int level, int position) {}
    virtual void FinishStep(int flag) {}

    DWORD total = 0;    // 0: unknown
    int percent = 0;
};

class CProgressLog2 : public CProgressLog {
public:
    explicit CProgressLog2(int stepsPerItem) : steps(stepsPerItem) {}

    int StartItem(LONG total, int flag) override;
    int UpdateBytes(ULONGLONG bytes) override;
    // Level `level` of the walk holds count entries.
    void SetLevelCount(int level, int count) override;
    // The walk is at position inside level, which becomes the current one.
    void SetLevelPosition(int level, int position) override;
    // Moves the percentage to the end of the step (flag 0) and goes on to
    // the next step, the first again after the item's last.
    void FinishStep(int flag) override;

    static constexpr int LevelLimit = 40;
    struct Level {
        WORD position;
        WORD count;
    };

    int steps;
    int stepCounter = 0;
    int currentLevel = 0;
    Level levels[LevelLimit] = {};
    double low = 0, high = 0;
};
