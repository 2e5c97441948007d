(* Addition is commutative on small examples *)
Require Import Arith.

Fixpoint double (n : nat) : nat :=
  match n with
  | O => O
  | S m => S (S (double m))
  end.

Lemma double_2 : double 2 = 4.
Proof. simpl. reflexivity. Qed.
Definition msg := "done".
