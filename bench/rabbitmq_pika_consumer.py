#!/usr/bin/env python3
"""What a user would script instead of kavrel's RabbitMQ source: pika, prefetch 10,
json.loads on every body, one ack per message. Prints acknowledged messages per
second over the window that follows the warm-up."""
import json
import sys
import time

import pika


def main():
    url, queue, warmup, window = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    connection = pika.BlockingConnection(pika.URLParameters(url))
    channel = connection.channel()
    channel.basic_qos(prefetch_count=10)
    acked = 0

    def on_message(channel, method, properties, body):
        nonlocal acked
        json.loads(body)
        channel.basic_ack(method.delivery_tag)
        acked += 1

    channel.basic_consume(queue, on_message)
    start = time.monotonic()
    while time.monotonic() - start < warmup:
        connection.process_data_events(time_limit=0.1)
    before, window_start = acked, time.monotonic()
    while time.monotonic() - window_start < window:
        connection.process_data_events(time_limit=0.1)
    print((acked - before) / (time.monotonic() - window_start))
    connection.close()


if __name__ == "__main__":
    main()
