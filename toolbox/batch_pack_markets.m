% batch_pack_markets
