% newspaper_batch
