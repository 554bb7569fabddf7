/*
 * Runs FrameQueue between a producer and a consumer thread, and once on a single thread, to check
 * its three endings: a failure, a close by the consumer and a normal finish.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "frameQueue.h"

// Names with "Thread" run under ThreadSanitizer as well.
TEST(FrameQueueThread, KeepsOrderThroughASmallQueueAndPassesTheFailureLast)
{
    // Far smaller than the 1000 items, so the order must hold while the queue fills and drains
    // repeatedly.
    FrameQueue<int> queue(2);
    std::thread producer([&] {
        for (int i = 0; i < 1000; i++) {
            queue.push(i);
        }
        queue.fail(std::make_exception_ptr(std::runtime_error("broken packet")));
    });
    int expected = 0;
    int item = -1;
    try {
        while (queue.pop(item)) {
            EXPECT_EQ(item, expected);
            expected++;
        }
        ADD_FAILURE() << "the failure was not passed on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "broken packet");
    }
    producer.join();
    EXPECT_EQ(expected, 1000);
}

TEST(FrameQueueThread, CloseReleasesAWaitingProducer)
{
    FrameQueue<int> queue(1);
    bool lastPushAccepted = true;
    std::thread producer([&] {
        int i = 0;
        // Only a refused push ends this loop, so if close() failed to release the producer, join()
        // would hang.
        while (queue.push(i++)) {
        }
        lastPushAccepted = false;
    });
    int item = -1;
    ASSERT_TRUE(queue.pop(item));
    queue.close();
    producer.join();
    // Read after join(), which makes the producer's write to the plain bool visible here.
    EXPECT_FALSE(lastPushAccepted);
}

TEST(FrameQueueThread, FinishEndsAfterTheLastItem)
{
    FrameQueue<int> queue(4);
    queue.push(1);
    queue.push(2);
    queue.finish();
    int item = 0;
    EXPECT_TRUE(queue.pop(item));
    EXPECT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 2);
    EXPECT_FALSE(queue.pop(item));
}
