/*
 * Turns byte counts into whole percentages and reports whether the number moved, so that callers
 * can skip needless updates. The tree version gives each item a slice of 0 to 100 computed in
 * StartItem, so the level counts and positions must be set before it.
 */
#include "gateway/ui/progresslog.h"

int CProgressLog::StartItem(LONG total, int flag)
{
    if (flag) {
        this->total = 100;
        return 0;
    }
    percent = 0;
    this->total = total == -1 ? 0 : (DWORD)total;
    return 1;
}

int CProgressLog::UpdateBytes(ULONGLONG bytes)
{
    if (total == 0)
        return 0;
    int Previous = percent;
    percent = (int)(bytes * 100 / total);
    return percent != Previous;
}

int CProgressLog2::StartItem(LONG total, int)
{
    double Width = 100.0;
    low = 0;
    // Each level narrows the slice: one level at position 1 of 4 gives low 25 and high 50. A count
    // of 0 ends the loop before it could divide by zero.
    for (int Index = 0; Index <= currentLevel && levels[Index].count != 0; Index++) {
        low += Width * levels[Index].position / levels[Index].count;
        Width /= levels[Index].count;
    }
    high = low + Width;
    this->total = total == -1 ? 0 : (DWORD)total;
    percent = (int)low;
    return 1;
}

int CProgressLog2::UpdateBytes(ULONGLONG bytes)
{
    if (total == 0)
        return 0;
    int Previous = percent;
    double Range = high - low;
    // In a slice of 25 to 50 with two steps, the second step half done gives 25 + 12.5 + 6.25, cut
    // to 43.
    percent = (int)(low + Range * stepCounter / steps + Range / steps * (double)bytes / total);
    return percent != Previous;
}

void CProgressLog2::SetLevelCount(int level, int count)
{
    if (level >= 0 && level < LevelLimit)
        levels[level].count = (WORD)count;
}

void CProgressLog2::SetLevelPosition(int level, int position)
{
    if (level < 0 || level >= LevelLimit)
        return;
    levels[level].position = (WORD)position;
    currentLevel = level;
}

void CProgressLog2::FinishStep(int flag)
{
    if (flag == 0) {
        if (total != 0) {
            UpdateBytes(total);
        } else {
            // Without a total the step's end is its share of 100.
            total = (DWORD)((stepCounter + 1) * 100 / steps);
            UpdateBytes(total);
            total = 0;
        }
    }
    stepCounter = (stepCounter + 1) % steps;
}
