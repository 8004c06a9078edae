% batch_equilibrium
