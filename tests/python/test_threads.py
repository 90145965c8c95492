# Calls from several threads at once: each gives its own seed's lines, as the
# same calls one after another do (each call has its own inputs and generator).
import threading

import tavrel


def in_threads(calls):
    """The results of `calls`, each run in a thread of its own, all started together."""
    results = [None] * len(calls)
    barrier = threading.Barrier(len(calls))

    def run(i):
        barrier.wait()
        results[i] = [calls[i]() for _ in range(5)]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def test_two_threads_at_once_each_give_their_own_seeds_lines(data):
    one, two = data / "text.txt", data / "text.txt.bgz"
    calls = [lambda: tavrel.sample(one, 2000, seed=1), lambda: tavrel.sample(two, 2000, seed=2),
             lambda: list(tavrel.keep_each(one, 0.05, seed=3)),
             lambda: tavrel.sample([one, two], 500, uniform=False, replace=True, seed=4)]
    alone = [call() for call in calls]
    assert alone[0] != tavrel.sample(one, 2000, seed=2)
    for results, expected in zip(in_threads(calls), alone):
        assert results == [expected] * 5
