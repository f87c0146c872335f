// Both key listeners see every synthetic key the program sends; each must recognise it.
#include <gtest/gtest.h>

#include "desktop/synthetic_keys.h"

// Each announcement stands for one expected event per key code and direction, and each reader
// keeps its own count. One reader consuming an event leaves the other's count intact. A consume
// with nothing announced returns false, which marks the press as the user's own.
TEST(SyntheticKeys, EachListenerRecognisesAnAnnouncedEventOnce) {
    const int kc = 55;
    announce_synthetic_key(kc, true);
    announce_synthetic_key(kc, false);

    EXPECT_TRUE(consume_synthetic_key(kc, true, SyntheticKeyReader::hold_key));
    EXPECT_FALSE(consume_synthetic_key(kc, true, SyntheticKeyReader::hold_key)) << "the user's own press";
    EXPECT_TRUE(consume_synthetic_key(kc, true, SyntheticKeyReader::key_combos));
    EXPECT_FALSE(consume_synthetic_key(kc, true, SyntheticKeyReader::key_combos));

    // Another code, or the other direction, does not match a pending announcement.
    EXPECT_FALSE(consume_synthetic_key(kc + 1, false, SyntheticKeyReader::key_combos)) << "another key";
    EXPECT_TRUE(consume_synthetic_key(kc, false, SyntheticKeyReader::key_combos));
    EXPECT_TRUE(consume_synthetic_key(kc, false, SyntheticKeyReader::hold_key));
    EXPECT_FALSE(consume_synthetic_key(kc, false, SyntheticKeyReader::hold_key));

    // Two identical events announced: each listener recognises two, not more.
    announce_synthetic_key(kc, true);
    // Announcements add up. Two announced presses let each reader recognise exactly two before
    // further presses count as the user's.
    announce_synthetic_key(kc, true);
    for (auto reader : {SyntheticKeyReader::hold_key, SyntheticKeyReader::key_combos}) {
        EXPECT_TRUE(consume_synthetic_key(kc, true, reader));
        EXPECT_TRUE(consume_synthetic_key(kc, true, reader));
        EXPECT_FALSE(consume_synthetic_key(kc, true, reader));
    }
}
