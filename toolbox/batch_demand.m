% batch_demand
